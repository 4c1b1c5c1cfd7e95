#include "macro_read.h"
#include <gtest/gtest.h>
