#include "host/file_server.h"
