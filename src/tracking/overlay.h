// One frame of overlay.avi: the live program's four-pane view (colour, depth,
// side view and top view of the pose) composed without a window.
#ifndef MOUSE_POSE_TRACKING_OVERLAY_H_
#define MOUSE_POSE_TRACKING_OVERLAY_H_

#include <vector>

#include <OgrePrerequisites.h>
#include <OgreVector.h>
#include <opencv2/core.hpp>

namespace Tracking {

// color: the captured colour image; depth: the captured depth image (before
// background removal); box: the mouse's box of this frame, drawn when not
// empty; joints and points: the pose in the output frame, as the estimator
// gives it (26 zero joints and no points for a frame without a mouse, as in
// the live program). frame: the capture's number.
cv::Mat ComposeOverlay(const cv::Mat& color, const cv::Mat& depth, const cv::Rect& box,
                       const std::vector<Ogre::Vector3>& joints, const std::vector<Ogre::Vector3>& points,
                       int frame);

}  // namespace Tracking

#endif  // MOUSE_POSE_TRACKING_OVERLAY_H_
