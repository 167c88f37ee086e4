/*
 * Runs the tracker over a list of recordings and turns the results into an exit status.
 */
#include "tracking/run_track.h"

#include <cstdio>

#include "tracking/forest_estimator.h"
#include "tracking/interrupt.h"

namespace Tracking {

int RunTrack(const StrVec& recordings, const TrackOptions& options) {
  const JointSearch search{options.split_ends, options.settle_joints};
  // The search settings are captured by value, so each estimator made gets the same ones.
  Tracker tracker(options, [search] { return std::make_unique<ForestJointEstimator>(search); });
  InstallInterruptHandler();
  int failed = 0;
  for (const RecordingResult& r : tracker.TrackAll(recordings)) failed += r.ok ? 0 : 1;
  if (recordings.size() > 1) {
    printf("%d of %zu recordings tracked%s\n", static_cast<int>(recordings.size()) - failed, recordings.size(),
           failed > 0 ? "; see the errors above" : "");
  }
  // Checked before the failure count, so an interrupted run returns kInterruptedStatus even when
  // recordings failed too.
  if (StopRequested()) return kInterruptedStatus;
  return failed > 0 ? 1 : 0;
}

}  // namespace Tracking
