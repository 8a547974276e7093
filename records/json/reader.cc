#include "records/json/reader.h"
