// Test support: a made-up tracked recording (a mouse walking a circle, with
// a pause and a rear) written the way `track` leaves it, then analysed.
#ifndef MOUSE_POSE_REPORTS_REPORTS_TESTUTIL_H_
#define MOUSE_POSE_REPORTS_REPORTS_TESTUTIL_H_

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "measures/silhouette.h"
#include "tracking/tracked_frame.h"

namespace testing_util {

// Frames 100..(100+n-1): a circle of radius 150 mm at 200 mm/s, paused from
// a quarter to half way, rearing (pitched 60 degrees) from half to 60 % of the way.
// shapes: the silhouettes (a raised back while rearing), if not null.
std::vector<Tracking::TrackedFrame> CircleWalk(int n, std::vector<Measures::Silhouette>* shapes = nullptr);

// Writes joints.h5 of the rows into a new directory, runs WriteAnalysis on
// them over testing_util::TestBackground(); *ok says whether it succeeded.
std::string AnalysedRecording(const std::vector<Tracking::TrackedFrame>& rows,
                              const std::vector<Measures::Silhouette>& shapes, nlohmann::json* summary, bool* ok,
                              std::string* error);

}  // namespace testing_util

#endif  // MOUSE_POSE_REPORTS_REPORTS_TESTUTIL_H_
