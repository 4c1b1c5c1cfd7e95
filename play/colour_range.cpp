#include "colour_range.h"
