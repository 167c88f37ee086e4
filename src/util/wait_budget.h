// Test support: the time a test may wait for a process to get somewhere.
//
// A wait loop that compares the wall clock with a deadline fails whenever the
// test machine itself stops for a while (a virtual machine paused by its
// host, the test process not scheduled): on resuming, the clock has jumped
// past the deadline, and the loop gives up without looking again at a
// program that never had the time. A WaitBudget counts only the time between
// two consecutive looks, each gap at most kMaxGapSec, so a pause costs the
// wait one gap. A program that is really stuck still runs the budget out:
// every look costs at least its poll interval.
#ifndef MOUSE_POSE_UTIL_WAIT_BUDGET_H_
#define MOUSE_POSE_UTIL_WAIT_BUDGET_H_

#include <algorithm>
#include <chrono>

namespace testing_util {

class WaitBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // Longer than any one look takes on a loaded machine (a screenshot under
  // the sanitizers, a call to the cluster's tools), far shorter than a wait.
  static constexpr double kMaxGapSec = 2.0;

  explicit WaitBudget(double seconds, Clock::time_point start = Clock::now())
      : seconds_(seconds), last_(start) {}

  // Counts the time since the last call (or the construction), capped, and
  // says whether any of the budget is left.
  bool Left() { return Left(Clock::now()); }
  bool Left(Clock::time_point now) {
    spent_ += std::min(kMaxGapSec, std::chrono::duration<double>(now - last_).count());
    last_ = now;
    return spent_ < seconds_;
  }

  double seconds() const { return seconds_; }

 private:
  double seconds_;
  double spent_ = 0;
  Clock::time_point last_;
};

}  // namespace testing_util

#endif  // MOUSE_POSE_UTIL_WAIT_BUDGET_H_
