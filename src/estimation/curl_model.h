// Where the head of a mouse curled round to its flank lies.
//
// A grooming mouse turns its head round to its flank, the snout low against
// the body, where the depth shows little of it. The forest, which learned its
// heads mostly straight, then votes for the nose where a straight mouse's
// would be: 12-19 mm off over the grooms of the held-out recordings, with
// most of its votes agreeing. The body shows the curl all the same: its head
// end leans to one side of the axis. The curl model reads the body's measures
// (EndFeatures, rump to head) and how far each tenth of it lies to the side
// of the axis, says whether the head is curled round (a logistic regression,
// OpenCV's), and for a curled head puts the neck, head, nose and ears where
// a linear least-squares fit on curled training bodies says, on the floor and
// above it, over the body's length: for these joints its heights stand in for
// the height model's (a curled snout lies lower than a straight one). It is
// fitted with the end classifier and the height model on the forest's
// training frames against their true joints and stored beside the trees.
#ifndef MOUSE_POSE_ESTIMATION_CURL_MODEL_H_
#define MOUSE_POSE_ESTIMATION_CURL_MODEL_H_

#include <memory>
#include <string>
#include <vector>

#include <OgrePrerequisites.h>
#include <OgreVector.h>
#include <opencv2/core.hpp>

#include "estimation/end_classifier.h"
#include "estimation/height_model.h"
#include "skeleton/mouse.h"

namespace CurledHead {

// The joints it places: neck, head, nose and the ears. The ears' slots hold
// the ear on the side the head leans to, then the other (PlacedJoint), so
// that a body curled either way reads alike.
constexpr int kPlaced[] = {kNeckJoint, 2, kNoseJoint, 3, 4};
constexpr int kPlacedNum = sizeof(kPlaced) / sizeof(kPlaced[0]);
// The joint in a slot of kPlaced for a body leaning to lean (+1, -1; see
// CurlExample): the left ear (3) lies towards -1, across the axis read
// towards the head.
int PlacedJoint(int slot, int lean);
// A training body's head counts as curled round when the line from its neck
// to its nose turns more than this (degrees, on the floor) from the line from
// its tail base to spine_mid. A head turned to look aside stays below it.
constexpr float kCurledTurnDeg = 50.0f;
// A head is curled when the regression gives it at least this chance.
constexpr double kCurledChanceMin = 0.5;
// The body's measures read towards the head; per tenth, the mean offset of
// its points across the axis, turned so that the head end's is positive, and
// its size; and how far the head end leans beyond the middle. All over the
// body's length.
constexpr int kMeasureNum = EndSplit::kEndFeatureNum + 2 * EndSplit::kEndBins + 1;

// One body: its measures, the side (+1, -1, across the axis read towards
// the head) its head end leans to, whether its head is curled round (known
// for a training body only), and where the joints of kPlaced lie along the
// body (from the centre, towards the head) and across it (towards the lean),
// over the body's length.
struct CurlExample {
  float measures[kMeasureNum];
  int lean = 1;
  bool curled = false;
  float along[kPlacedNum], across[kPlacedNum], height[kPlacedNum];
};

// The measures of a body, and where joints (training frame) lie on it.
CurlExample MeasureCurl(const JointHeight::BodyView& view, const Ogre::Vector3 joints[kJointNum]);
// Whether a skeleton's head is curled round (kCurledTurnDeg).
bool HeadCurled(const Ogre::Vector3 joints[kJointNum]);

class CurlModel {
 public:
  // Fits on up to kExamplesMax examples spread evenly over those given; null
  // with fewer than kExamplesMin curled heads or straight ones.
  static constexpr size_t kExamplesMax = 20000;
  static constexpr size_t kExamplesMin = 2 * (kMeasureNum + 1);
  static std::unique_ptr<CurlModel> Fit(const std::vector<CurlExample>& examples);
  // Stops with a message naming the path when it does not hold a model.
  static std::unique_ptr<CurlModel> Load(const std::string& path);
  // Stops with a message naming the path when it cannot be written.
  void Save(const std::string& path) const;

  // The chance, in 0..1, that the measured body's head is curled round.
  double CurledChance(const CurlExample& measured) const;
  // For a body whose head is curled round, moves the joints of kPlaced
  // (estimated, training frame) to the model's places and heights, and says
  // so; otherwise leaves them.
  bool Place(const JointHeight::BodyView& view, Ogre::Vector3 joints[kJointNum]) const;

 private:
  CurlModel(cv::Mat mean, cv::Mat scale, cv::Mat chance, cv::Mat place)
      : mean_(std::move(mean)), scale_(std::move(scale)), chance_(std::move(chance)), place_(std::move(place)) {}
  // The measures standardised, after a constant 1.
  void Standardised(const CurlExample& body, double out[kMeasureNum + 1]) const;
  double ChanceOf(const double standardised[kMeasureNum + 1]) const;

  cv::Mat mean_, scale_;  // 1 x kMeasureNum: measure = mean + scale * standardised
  cv::Mat chance_;        // 1 x (kMeasureNum + 1): the regression's weights
  cv::Mat place_;         // (3 kPlacedNum) x (kMeasureNum + 1): along, across, then height, per joint
};

}  // namespace CurledHead

#endif  // MOUSE_POSE_ESTIMATION_CURL_MODEL_H_
