#include "host/recovery.h"
