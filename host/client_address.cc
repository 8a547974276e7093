#include "host/client_address.h"
