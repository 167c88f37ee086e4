#include "util/wait_budget.h"

#include <chrono>

#include <gtest/gtest.h>

namespace testing_util {
namespace {

using Clock = WaitBudget::Clock;
using std::chrono::milliseconds;

// Looks every 500 ms use the budget up in its own time; a jump of the clock
// (the machine paused for a minute) costs one capped gap, not the wait.
TEST(WaitBudgetTest, CountsTheGapsBetweenLooksEachCapped) {
  const Clock::time_point start = Clock::now();
  WaitBudget steady(3.0, start);
  int looks = 0;
  for (Clock::time_point now = start + milliseconds(500); steady.Left(now); now += milliseconds(500)) ++looks;
  EXPECT_EQ(looks, 5);  // 3.0 s / 0.5 s: the sixth look finds it spent

  WaitBudget paused(3.0, start);
  EXPECT_TRUE(paused.Left(start + std::chrono::seconds(60)));  // counts kMaxGapSec = 2 s
  EXPECT_TRUE(paused.Left(start + std::chrono::seconds(60) + milliseconds(900)));
  EXPECT_FALSE(paused.Left(start + std::chrono::seconds(60) + milliseconds(1100)));
}

}  // namespace
}  // namespace testing_util
