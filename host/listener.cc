#include "host/listener.h"
