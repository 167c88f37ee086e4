#include "util/check.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "util/utility.h"

namespace {

TEST(CheckDeathTest, UtilityCheckPrintsConditionFileAndLineAndExits255) {
  EXPECT_EXIT(
      {
        dup2(2, 1);
        int ret = 0;
        Utility_Check(1 == ret);
      },
      testing::ExitedWithCode(255), "^Utility_Check\\(1 == ret\\) : .*check_test\\.cc : line [0-9]+\n");
}

// Status 3 is what scripts are told a broken input ends with (1 is the quit
// key, help or a configuration error; 255 a failed Utility_Check).
TEST(CheckDeathTest, CheckedConditionNamesConditionUnitAndOperation) {
  EXPECT_EXIT(
      {
        int res = 0;
        CHECK_COND(res == 1);
      },
      testing::ExitedWithCode(3), "res == 1.*check_test\\.cc.*TestBody");
  EXPECT_EXIT(CHECK_COND_MSG(false, "bad file %s", "x.png"), testing::ExitedWithCode(3),
              "false.*: bad file x\\.png");
}

TEST(CheckDeathTest, CheckFilePtrRejectsNull) {
  EXPECT_EXIT(Utility::CheckFilePtr(nullptr), testing::ExitedWithCode(3),
              "Invalid file pointer! File could not opened!");
}

// A passing check evaluates its condition once and goes on, silently.
TEST(CheckTest, PassingChecksEvaluateOnceAndGoOn) {
  int evaluated = 0;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Utility_Check(++evaluated == 1);
  CHECK_COND(++evaluated == 2);
  CHECK_COND_MSG(++evaluated == 3, "never printed %d", evaluated);
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  Utility::CheckFilePtr(f);
  fclose(f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(evaluated, 3);
}

}  // namespace
