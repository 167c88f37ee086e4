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

TEST(CheckDeathTest, CheckedConditionNamesConditionUnitAndOperation) {
  EXPECT_EXIT(
      {
        int res = 0;
        CHECK_COND(res == 1);
      },
      testing::ExitedWithCode(Utility::kCheckFailStatus), "res == 1.*check_test\\.cc.*TestBody");
  EXPECT_EXIT(CHECK_COND_MSG(false, "bad file %s", "x.png"),
              testing::ExitedWithCode(Utility::kCheckFailStatus), "false.*: bad file x\\.png");
}

TEST(CheckDeathTest, CheckFilePtrRejectsNull) {
  EXPECT_EXIT(Utility::CheckFilePtr(nullptr), testing::ExitedWithCode(Utility::kCheckFailStatus),
              "Invalid file pointer! File could not opened!");
}

TEST(CheckTest, PassingChecksDoNothing) {
  Utility_Check(1 == 1);
  CHECK_COND(true);
  FILE* f = tmpfile();
  Utility::CheckFilePtr(f);
  fclose(f);
}

TEST(CheckTest, StatusIsDistinctFromQuitAndUtilityCheck) {
  EXPECT_NE(Utility::kCheckFailStatus, 0);
  EXPECT_NE(Utility::kCheckFailStatus, 1);
  EXPECT_NE(Utility::kCheckFailStatus, 255);
}

}  // namespace
