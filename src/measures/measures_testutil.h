// Test support: tracked rows of a made-up mouse whose measures are known, and
// the arena they run in.
#ifndef MOUSE_POSE_MEASURES_MEASURES_TESTUTIL_H_
#define MOUSE_POSE_MEASURES_MEASURES_TESTUTIL_H_

#include <vector>

#include <opencv2/core.hpp>

#include "measures/arena.h"
#include "measures/silhouette.h"
#include "tracking/tracked_frame.h"

namespace testing_util {

// Floor at kTestFloorDepth mm, square walls kTestArenaHalf mm either side of the camera axis.
constexpr double kTestFloorDepth = 800;
constexpr float kTestArenaHalf = 300;
Measures::Arena TestArena();
// The same cage as a background depth image (floor, walls up to a rim 100 mm higher).
cv::Mat TestBackground();

// A stiff skeleton whose ten body joints average to (x, y) on the floor, facing
// heading_deg (0 = +X), its tail base -> neck line pitched up by pitch_deg
// about the tail base; body length (nose to tail base) kTestBodyLength.
constexpr float kTestBodyLength = 80;
Tracking::TrackedFrame MakeRow(int frame, float x, float y, float heading_deg, float pitch_deg = 0,
                               float likelihood = 0.9f);

// The silhouette of that mouse: back kTestBackHeight mm high on all fours,
// kTestRearHeight when rearing.
constexpr float kTestBackHeight = 30, kTestRearHeight = 50;
Measures::Silhouette MakeShape(bool rearing);

}  // namespace testing_util

#endif  // MOUSE_POSE_MEASURES_MEASURES_TESTUTIL_H_
