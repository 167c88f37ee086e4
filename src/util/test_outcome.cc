// Tells the test support whether a test of this program failed (see
// testing_util::TestsFailed); compiled into every GoogleTest program.
#include <gtest/gtest.h>

#include "util/test_config.h"

namespace testing_util {

bool TestsFailed() { return ::testing::UnitTest::GetInstance()->Failed(); }

}  // namespace testing_util
