// The track command's library entry: tracks recordings with the forest named
// by the configuration, one estimator per worker.
#ifndef MOUSE_POSE_TRACKING_RUN_TRACK_H_
#define MOUSE_POSE_TRACKING_RUN_TRACK_H_

#include "tracking/tracker.h"

namespace Tracking {

// Tracks every recording in turn (one failure does not stop the others).
// Returns the exit status: 0 when every recording was tracked, 1 otherwise.
int RunTrack(const StrVec& recordings, const TrackOptions& options);

}  // namespace Tracking

#endif  // MOUSE_POSE_TRACKING_RUN_TRACK_H_
