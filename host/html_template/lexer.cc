#include "host/html_template/lexer.h"
