#include "records/row_scan.h"
