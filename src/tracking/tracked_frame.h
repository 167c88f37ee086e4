// What tracking yields for one frame: for each top-view joint its position in
// the camera frame (mm), its image position (px) and a likelihood in 0..1.
// This is the record that the joint files (CSV, HDF5) and the trajectory
// picture are written from.
#ifndef MOUSE_POSE_TRACKING_TRACKED_FRAME_H_
#define MOUSE_POSE_TRACKING_TRACKED_FRAME_H_

#include <opencv2/core.hpp>

#include "skeleton/mouse.h"

namespace Tracking {

struct JointSample {
  bool found = false;              // the joint received votes
  cv::Point3f camera_mm;           // camera frame: X right, Y down, Z depth
  cv::Point2f pixel;               // column, row
  float likelihood = 0;            // share of the votes that support the estimate
};

struct TrackedFrame {
  int frame = -1;                  // number of the capture
  double time_s = 0;               // seconds since the recording's first frame
  bool has_mouse = false;          // a mouse region was found
  cv::Rect box;                    // the mouse's bounding box (empty without a mouse)
  JointSample joints[kTopJointNum];  // in the order of GetTopJoints()
  bool turned_round = false;       // the orientation pass turned the estimate round
};

}  // namespace Tracking

#endif  // MOUSE_POSE_TRACKING_TRACKED_FRAME_H_
