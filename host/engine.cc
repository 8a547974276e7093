#include "host/engine.h"
