#include "decor.h"
