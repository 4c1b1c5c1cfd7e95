#include "macro_read.h"
