// The production joint estimator of batch tracking: a Poser with the forest
// named by the configuration, its absolute estimates turned into camera-frame
// positions, pixels and likelihoods.
#ifndef MOUSE_POSE_TRACKING_FOREST_ESTIMATOR_H_
#define MOUSE_POSE_TRACKING_FOREST_ESTIMATOR_H_

#include <memory>

#include "tracking/joint_estimator.h"

class Poser;
struct PoseEstimate;

namespace Tracking {

// How the joints are searched among their votes (see Poser).
struct JointSearch {
  bool split_ends = true;     // as Poser::set_split_ends
  bool settle_joints = true;  // as Poser::set_settle_joints
};

class ForestJointEstimator : public JointEstimator_ {
 public:
  // Loads the tests and the forest named by Config().
  explicit ForestJointEstimator(const JointSearch& search = JointSearch());
  // Uses (and owns) the given estimator.
  explicit ForestJointEstimator(std::unique_ptr<Poser> poser);
  ~ForestJointEstimator() override;

  void Estimate(const cv::Mat& mouse_depth, const ThinParts& thin_parts, float floor_depth_mm,
                JointSample samples[kTopJointNum], std::vector<Ogre::Vector3>* joints,
                std::vector<Ogre::Vector3>* points) override;

 private:
  std::unique_ptr<Poser> poser_;
  std::unique_ptr<PoseEstimate> detail_;
};

}  // namespace Tracking

#endif  // MOUSE_POSE_TRACKING_FOREST_ESTIMATOR_H_
