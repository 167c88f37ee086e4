// The picture of a tracked recording: the path of joint 0 over the cage floor,
// coloured from early (dark blue) to late (yellow), with the heading (joint 0
// towards the head) drawn as arrows at regular intervals and a time scale
// underneath.
#ifndef MOUSE_POSE_TRACKING_TRAJECTORY_H_
#define MOUSE_POSE_TRACKING_TRAJECTORY_H_

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tracking/tracked_frame.h"

namespace Tracking {

struct TrajectoryPoint {
  int frame = 0;
  cv::Point2f body;          // joint 0 in pixels
  bool has_heading = false;  // the head joint was found too
  cv::Point2f head;          // the head joint in pixels
};

class Trajectory {
 public:
  // Records the frame's joint 0 (and head) if it has a mouse and joint 0 was found.
  void Add(const TrackedFrame& frame);
  const std::vector<TrajectoryPoint>& points() const { return points_; }

  // Draws over `floor` (a 16-bit depth image of the empty cage, or empty for a
  // plain grey floor). first_frame/last_frame set the time scale.
  cv::Mat Draw(const cv::Mat& floor, int first_frame, int last_frame) const;

 private:
  std::vector<TrajectoryPoint> points_;
};

// Joint that gives the heading together with joint 0.
constexpr int kHeadingJoint = 2;

}  // namespace Tracking

#endif  // MOUSE_POSE_TRACKING_TRAJECTORY_H_
