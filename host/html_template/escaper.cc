#include "host/html_template/escaper.h"
