#include "records/check.h"
