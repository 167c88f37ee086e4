// The seam between batch tracking and the pose model: something that turns
// one extracted-mouse depth image into the top-view joints. The production
// estimator wraps a Poser and its forest; a Poser is single-threaded, so each
// tracking worker owns its own estimator.
#ifndef MOUSE_POSE_TRACKING_JOINT_ESTIMATOR_H_
#define MOUSE_POSE_TRACKING_JOINT_ESTIMATOR_H_

#include <functional>
#include <memory>
#include <vector>

#include <OgrePrerequisites.h>
#include <OgreVector.h>
#include <opencv2/core.hpp>

#include "localization/thin_parts.h"
#include "tracking/tracked_frame.h"

namespace Tracking {

class JointEstimator_ {
 public:
  virtual ~JointEstimator_() = default;

  // mouse_depth: 16-bit depth image in which every non-mouse pixel holds
  // kBkgDepth. thin_parts: what the extraction's opening cut off that mouse
  // (localization/thin_parts.h), may be empty. floor_depth_mm: the floor's
  // depth under the mouse (mm), 0 when unknown. Fills samples (in the order
  // of GetTopJoints) and the pose as the live program draws it: joints (26)
  // and points in the output frame.
  virtual void Estimate(const cv::Mat& mouse_depth, const ThinParts& thin_parts, float floor_depth_mm,
                        JointSample samples[kTopJointNum], std::vector<Ogre::Vector3>* joints,
                        std::vector<Ogre::Vector3>* points) = 0;
};

using JointEstimatorFactory = std::function<std::unique_ptr<JointEstimator_>()>;

}  // namespace Tracking

#endif  // MOUSE_POSE_TRACKING_JOINT_ESTIMATOR_H_
