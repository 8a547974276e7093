#include "api/password.h"
