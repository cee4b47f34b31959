// The platform layer as Windows implements it.
#include "platform/plat.h"

#include <gtest/gtest.h>

TEST(PlatWin, Placeholder) { EXPECT_NE(plat_pid(), 0ul); }
