/*
 * Runs the pose estimator on one mouse depth image and turns its joints from training space into
 * camera millimetres, pixels and likelihoods. Each call refills the one estimate the object owns,
 * so concurrent calls need separate objects. The same estimate can also supply joints and surface
 * points for drawing.
 */
#include "tracking/forest_estimator.h"

#include "estimation/frames.h"
#include "estimation/poser.h"
#include "model/depth_image.h"

namespace Tracking {

ForestJointEstimator::ForestJointEstimator(const JointSearch& search)
    : poser_(std::make_unique<Poser>()), detail_(std::make_unique<PoseEstimate>()) {
  poser_->set_split_ends(search.split_ends);
  poser_->set_settle_joints(search.settle_joints);
  if (search.split_ends) poser_->LoadBodyModels();
}

ForestJointEstimator::ForestJointEstimator(std::unique_ptr<Poser> poser)
    : poser_(std::move(poser)), detail_(std::make_unique<PoseEstimate>()) {}

// Defined where Poser and PoseEstimate are complete: unique_ptr cannot delete the types the header
// only forward-declares.
ForestJointEstimator::~ForestJointEstimator() = default;

void ForestJointEstimator::Estimate(const cv::Mat& mouse_depth, const ThinParts& thin_parts, float floor_depth_mm,
                                    JointSample samples[kTopJointNum],
                                    std::vector<Ogre::Vector3>* joints, std::vector<Ogre::Vector3>* points) {
  PoseEstimate& detail = *detail_;
  poser_->EstimateDetailed(mouse_depth, &detail, &thin_parts, floor_depth_mm);
  const int* top = GetTopJoints();
  for (int k = 0; k < kTopJointNum; ++k) {
    const int j = top[k];
    JointSample& s = samples[k];
    const Ogre::Vector3 camera = Toolbox::ConvertTrainingToPos(detail.joints[j]);
    cv::Point2f pixel;
    // Without votes the projection is skipped and pixel stays (0, 0); camera_mm is filled
    // regardless, so found must be tested first.
    s.found = detail.has_votes[j] && Toolbox::ProjectPosToPixel(poser_->intrinsics, camera, &pixel);
    s.camera_mm = cv::Point3f(camera.x, camera.y, camera.z);
    s.pixel = pixel;
    s.likelihood = s.found ? detail.support[j] : 0.0f;
  }
  // One null pointer leaves both vectors untouched; the samples are already complete.
  if (joints == nullptr || points == nullptr) return;
  // The pose as the live program draws it: everything relative to joint 0.
  const Ogre::Vector3 ref = detail.joints[0];
  joints->resize(kJointNum);
  for (int j = 0; j < kJointNum; ++j) (*joints)[j] = detail.joints[j] - ref;
  points->clear();
  for (int r = 0; r < mouse_depth.rows; ++r) {
    const uint16_t* row = mouse_depth.ptr<uint16_t>(r);
    for (int c = 0; c < mouse_depth.cols; ++c) {
      // Background pixels carry no mouse surface, so points may end up empty.
      if (row[c] == kBkgDepth) continue;
      points->push_back(Toolbox::PixelConverter(poser_->intrinsics).ToTraining(c, r, row[c]) - ref);
    }
  }
}

}  // namespace Tracking
