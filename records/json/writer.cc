#include "records/json/writer.h"
