#include "decor.h"
#include <gtest/gtest.h>
