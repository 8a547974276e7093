#include "host/request_log.h"
