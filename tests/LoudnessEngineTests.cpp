#include <gtest/gtest.h>
#include "metering/LoudnessEngine.h"
TEST (LoudnessEngine, StartsAtFloor) { LoudnessEngine e; EXPECT_EQ (e.integrated.load(), -70.0); }
