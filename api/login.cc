#include "api/login.h"
