#include "records/body.h"
