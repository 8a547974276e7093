#include "host/html_template/parser.h"
