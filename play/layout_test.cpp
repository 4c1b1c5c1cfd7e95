#include "layout.h"
#include <gtest/gtest.h>
