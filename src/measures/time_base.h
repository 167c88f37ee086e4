// Time of a tracked frame. Until recordings carry their own timestamps, time
// is the capture number over the nominal frame rate; everything that needs a
// time in seconds asks here, so that switching to recorded timestamps is one
// change.
#ifndef MOUSE_POSE_MEASURES_TIME_BASE_H_
#define MOUSE_POSE_MEASURES_TIME_BASE_H_

namespace Measures {

// Frame rate of the cameras the recordings come from (frames per second).
constexpr double kFrameRate = 30.0;

// Seconds from capture 0 to capture `frame`.
inline double FrameTime(int frame) { return frame / kFrameRate; }

}  // namespace Measures

#endif  // MOUSE_POSE_MEASURES_TIME_BASE_H_
