#include "records/sqlite.h"
