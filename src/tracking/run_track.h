// The track command's library entry: tracks recordings with the forest named
// by the configuration, one estimator per worker.
#ifndef MOUSE_POSE_TRACKING_RUN_TRACK_H_
#define MOUSE_POSE_TRACKING_RUN_TRACK_H_

#include "tracking/tracker.h"

namespace Tracking {

// Exit status after Ctrl-C (128 + SIGINT, as shells report it).
constexpr int kInterruptedStatus = 130;

// Tracks every recording in turn (one failure does not stop the others;
// Ctrl-C stops after writing what the current recording tracked so far).
// Returns the exit status: 0 when every recording was tracked,
// kInterruptedStatus after Ctrl-C, 1 otherwise.
int RunTrack(const StrVec& recordings, const TrackOptions& options);

}  // namespace Tracking

#endif  // MOUSE_POSE_TRACKING_RUN_TRACK_H_
