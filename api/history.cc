#include "api/history.h"
