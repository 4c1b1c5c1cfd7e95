#include "encoder.h"
#include <gtest/gtest.h>
