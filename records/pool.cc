#include "records/pool.h"
