#include "api/activities.h"
