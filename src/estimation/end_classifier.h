// Which end of a body seen from above is the head, told by its shape alone.
//
// The forest's head joints vote for both ends of a tail-less mouse often
// enough that their majority is wrong in runs: a mouse getting up into a rear
// or down from one, a front-heavy build, a groom. What a depth camera sees of
// the body tells the ends apart better: how high and how wide each tenth of
// the body is along its axis, the body's length and height. The classifier
// is a small boosted ensemble of decision trees over those measures (OpenCV's
// ml module), trained with the forest on the same varied training frames
// (training/forest_trainer.h) and stored beside its trees.
//
// The measures need the height of every mouse point above the floor, so the
// caller gives the floor's depth under the mouse (FloorDepthUnder). Scoring
// both senses and comparing keeps the verdict the same whichever way the axis
// was found to point.
#ifndef MOUSE_POSE_ESTIMATION_END_CLASSIFIER_H_
#define MOUSE_POSE_ESTIMATION_END_CLASSIFIER_H_

#include <memory>
#include <string>
#include <vector>

#include <OgrePrerequisites.h>
#include <OgreVector.h>
#include <opencv2/core.hpp>
#include <opencv2/ml.hpp>

#include "estimation/end_split.h"

namespace EndSplit {

// The body is cut into this many parts along its axis.
constexpr int kEndBins = 10;
// Per part: height, height over the body's mean and spread across the axis,
// each over the body's length (so that a body larger than any in training
// reads like one of their shape), and the part's share of the points; then
// the body's elongation and mean height over length.
constexpr int kEndFeatureNum = 4 * kEndBins + 2;

// The median depth (mm) of the background under box, its holes (0) left out;
// 0 when the box holds no background depth.
float FloorDepthUnder(const cv::Mat& background, const cv::Rect& box);

// The measures of the body (training-frame points, their y up, so that
// floor_depth_mm + y is a point's height) read from its end at -sense to its
// end at sense.
void EndFeatures(const BodyAxis& axis, const std::vector<Ogre::Vector3>& points, float floor_depth_mm, int sense,
                 float out[kEndFeatureNum]);

// EndFeatures, and per part in the same order the mean offset of its points
// across the axis, over the body's length, positive to the left of `sense`.
void EndFeaturesWithOffsets(const BodyAxis& axis, const std::vector<Ogre::Vector3>& points, float floor_depth_mm,
                            int sense, float out[kEndFeatureNum], double offsets[kEndBins]);

// +1 when the true nose lies further along the axis' positive sense than the
// true tail base, -1 otherwise: where a training body's head is.
int TrueHeadSense(const BodyAxis& axis, const Ogre::Vector3& nose, const Ogre::Vector3& tail_base);

// One training body: its measures read towards one end, and whether the head is there.
struct EndExample {
  float features[kEndFeatureNum];
  bool head = false;
};

// Both readings of one body (towards the axis' positive sense and away),
// labelled by where the true nose lies against the true tail base.
void AddEndExamples(const BodyAxis& axis, const std::vector<Ogre::Vector3>& points, float floor_depth_mm,
                    const Ogre::Vector3& nose, const Ogre::Vector3& tail_base, std::vector<EndExample>* examples);

// Training takes at most this many examples, spread evenly over those given:
// the ensemble learns no better from more, and its training does not run in
// parallel.
constexpr size_t kEndExamplesMax = 16000;

class EndClassifier {
 public:
  // Trains on the examples (up to kEndExamplesMax of them); the same examples
  // give the same classifier. Null when they do not hold kEndExamplesMin
  // bodies headed each way.
  static constexpr int kEndExamplesMin = 20;
  static std::unique_ptr<EndClassifier> Train(const std::vector<EndExample>& examples);
  // Stops with a message naming the path when it does not hold a classifier.
  static std::unique_ptr<EndClassifier> Load(const std::string& path);
  // Stops with a message naming the path when it cannot be written.
  void Save(const std::string& path) const;

  // How much more the body looks headed towards the axis' positive sense than
  // towards the other (the difference of the two readings' scores).
  float HeadScore(const BodyAxis& axis, const std::vector<Ogre::Vector3>& points, float floor_depth_mm) const;
  // +1 or -1: the sense HeadScore prefers.
  int HeadSense(const BodyAxis& axis, const std::vector<Ogre::Vector3>& points, float floor_depth_mm) const {
    return HeadScore(axis, points, floor_depth_mm) >= 0 ? 1 : -1;
  }
  // The ensemble's raw score of one reading (positive: the head is there).
  float Score(const float features[kEndFeatureNum]) const;

 private:
  explicit EndClassifier(cv::Ptr<cv::ml::Boost> boost) : boost_(std::move(boost)) {}
  cv::Ptr<cv::ml::Boost> boost_;
};

}  // namespace EndSplit

#endif  // MOUSE_POSE_ESTIMATION_END_CLASSIFIER_H_
