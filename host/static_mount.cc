#include "host/static_mount.h"
