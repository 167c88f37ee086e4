// How high the joints of a body seen from above lie over the floor.
//
// The forest learns its vote offsets from depth differences alone, so it
// cannot tell how high a pixel is above the floor: over a rearing mouse it
// puts the hidden hips and tail base just under the raised upper body seen
// above them (10-17 mm too high on the demo recording), and it sets the nose
// and an unseen tail a few millimetres high throughout. Knowing the floor
// (end_classifier.h: FloorDepthUnder), the height model gives each of its
// joints a height from what the camera sees: the body's measures read from
// rump to head (EndFeatures), how far along the body the joint lies and the
// height of the surface over it, all over the body's length. One linear
// least-squares fit per joint (OpenCV's solver), fitted with the end
// classifier on the forest's training frames against their true joints and
// stored beside the trees. The floor positions of the joints stay the
// forest's.
#ifndef MOUSE_POSE_ESTIMATION_HEIGHT_MODEL_H_
#define MOUSE_POSE_ESTIMATION_HEIGHT_MODEL_H_

#include <memory>
#include <string>
#include <vector>

#include <OgrePrerequisites.h>
#include <OgreVector.h>
#include <opencv2/core.hpp>

#include "estimation/end_classifier.h"
#include "estimation/end_split.h"
#include "skeleton/mouse.h"

namespace JointHeight {

// The joints it places: the top-view joints but the ears, whose height the
// forest already has as well as the model. The tail's mid and tip only where
// the frame does not show the tail (a visible one is where the depth says).
// (spine_mid, neck, head, spine_low, tail_base, tail_mid, tail_tip, hips, nose)
constexpr int kPlaced[] = {kSpineMidJoint, kNeckJoint, 2, 5, kTailBaseJoint, kTailMidJoint, kTailTipJoint, 17, 21,
                           kNoseJoint};
constexpr int kPlacedNum = sizeof(kPlaced) / sizeof(kPlaced[0]);
// The surface over a joint: the mouse points within this distance (mm) of it on the floor.
constexpr float kSurfaceRadiusMm = 4.0f;
// Per joint: a constant, the body's measures, where the joint lies along the
// body and the surface's height over it (with whether there is one), and
// those two against the heights of the body's two end tenths.
constexpr int kFeatureNum = 1 + EndSplit::kEndFeatureNum + 3 + 4;

// One body: its measures read towards the head, and per joint of kPlaced
// where it lies along the body (from the centre, towards the head), the
// surface's height over it (negative: none) and its own height, all over the
// body's length.
struct HeightExample {
  float body[EndSplit::kEndFeatureNum];
  float along[kPlacedNum], surface[kPlacedNum], height[kPlacedNum];
};

// A body as the estimator sees it: its axis, its points (training frame, y
// up, so that floor_depth_mm + y is a height) and the sense of the axis at
// which its head lies.
struct BodyView {
  const EndSplit::BodyAxis* axis;
  const std::vector<Ogre::Vector3>* points;
  float floor_depth_mm;
  int head_sense;
};
// Its measures for joints at the floor positions (x, z) of joints; their
// heights are the joints' own (a training body's truth).
HeightExample MeasureBody(const BodyView& view, const Ogre::Vector3 joints[kJointNum]);

class HeightModel {
 public:
  // Fits every joint on up to kExamplesMax examples spread evenly over
  // those given; null with fewer than kExamplesMin.
  static constexpr size_t kExamplesMax = 8000;
  static constexpr size_t kExamplesMin = 2 * kFeatureNum;
  static std::unique_ptr<HeightModel> Fit(const std::vector<HeightExample>& examples);
  // Stops with a message naming the path when it does not hold a model.
  static std::unique_ptr<HeightModel> Load(const std::string& path);
  // Stops with a message naming the path when it cannot be written.
  void Save(const std::string& path) const;

  // The height above the floor (mm, at least 0) of joint kPlaced[slot] of
  // the measured body.
  float Height(const HeightExample& measured, int slot, float body_length_mm) const;
  // Gives joints (estimated, training frame) the model's heights: every
  // joint of kPlaced but the tail's mid and tip when the tail is visible.
  void Place(const BodyView& view, bool tail_visible, Ogre::Vector3 joints[kJointNum]) const;

 private:
  explicit HeightModel(cv::Mat weights) : weights_(std::move(weights)) {}
  cv::Mat weights_;  // kPlacedNum x kFeatureNum, CV_64F
};

}  // namespace JointHeight

#endif  // MOUSE_POSE_ESTIMATION_HEIGHT_MODEL_H_
