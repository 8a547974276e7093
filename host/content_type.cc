#include "host/content_type.h"
