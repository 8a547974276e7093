#include "host/html_template/executor.h"
