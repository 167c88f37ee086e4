// Training material for the offset-joint-regression forest: the pixel tests the
// split nodes choose from, and the samples (mouse pixels of labelled depth
// frames with their offsets to the top-view joints).
//
// Each training frame is kept as a crop of the mouse's box with a margin of
// masked depth wide enough for every test probe, so the trainer never bounds-
// checks while it asks millions of tests.
#ifndef MOUSE_POSE_TRAINING_TRAIN_SET_H_
#define MOUSE_POSE_TRAINING_TRAIN_SET_H_

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "estimation/end_classifier.h"
#include "estimation/curl_model.h"
#include "estimation/height_model.h"
#include "model/depth_image.h"
#include "skeleton/mouse.h"

namespace Training {

// A depth comparison between two probes around a pixel: answers 1 when the
// depth at (col + dx1, row + dy1) is greater than the depth at (col + dx2,
// row + dy2). The fields and their order are those of a kind-A binary test.
struct PixelTest {
  int dx1 = 0;
  int dy1 = 0;
  int dx2 = 0;
  int dy2 = 0;

  int Reach() const;  // largest absolute offset
  bool operator==(const PixelTest& o) const {
    return dx1 == o.dx1 && dy1 == o.dy1 && dx2 == o.dx2 && dy2 == o.dy2;
  }
};

inline bool Answer(const PixelTest& t, const cv::Mat& depth, int row, int col) {
  return depth.at<uint16_t>(row + t.dy1, col + t.dx1) > depth.at<uint16_t>(row + t.dy2, col + t.dx2);
}

// Small deterministic generator (SplitMix64): the same seed gives the same
// stream on every platform and standard library.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  // Uniform integer in [0, n); n > 0.
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
  // Uniform integer in [lo, hi].
  int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
  // Uniform float in [0, 1).
  float Unit() { return static_cast<float>(Next() >> 40) / static_cast<float>(1 << 24); }

 private:
  uint64_t state_;
};

// A seed derived from a base seed and a stream number (tree, node, frame...).
uint64_t MixSeed(uint64_t seed, uint64_t stream);

// count random tests, both probes with offsets in [-patch_size/2, patch_size/2]
// and never both at the same place.
std::vector<PixelTest> MakeRandomTests(int count, int patch_size, uint64_t seed);

// Writes the tests as a binary-test file: one "A dx1 dy1 dx2 dy2" line each.
// An unwritable path is a checked failure naming the path.
void WriteTestFile(const std::vector<PixelTest>& tests, const std::string& path);

// One mouse pixel of a training frame.
struct TrainSample {
  int image = 0;  // index into TrainSet::images
  int row = 0;    // position in that crop
  int col = 0;
  // Offset from the pixel's 3D position to each top-view joint, in the
  // estimator's training frame, in GetTopJoints order.
  Ogre::Vector3 offsets[kTopJointNum];
};

struct TrainSet {
  std::vector<cv::Mat> images;  // CV_16UC1 crops, kBkgDepth off the mouse
  std::vector<TrainSample> samples;
  // The end classifier's examples (estimation/end_classifier.h): both
  // readings of every frame whose body has an axis.
  std::vector<EndSplit::EndExample> end_examples;
  // The height model's examples (estimation/height_model.h): every such
  // frame's body read towards its true head, its true joints.
  std::vector<JointHeight::HeightExample> height_examples;
  // The curl model's examples (estimation/curl_model.h), of the same frames.
  std::vector<CurledHead::CurlExample> curl_examples;
};

// 3D position of pixel (col, row) with depth d in the training frame, through
// the estimator's own conversions (intrinsics, then the axis swap).
Ogre::Vector3 PixelToTraining(int col, int row, int depth);
// A point of the camera frame in the training frame: (x, y, z) -> (-x, -z, -y).
Ogre::Vector3 CameraToTraining(const Ogre::Vector3& camera);

// Adds one frame to the set. mouse_depth: the full frame after background
// removal and mouse extraction (kBkgDepth off the mouse); box: the mouse's
// bounding box; joints: the 26 true joints in the training frame. Crops the box
// with `margin` pixels of kBkgDepth around it (margin must be at least the
// tests' reach) and keeps up to sample_num mouse pixels drawn without
// replacement. Returns the number of samples added (0 when no mouse pixel).
int AddTrainFrame(const cv::Mat& mouse_depth, const cv::Rect& box, const Ogre::Vector3* joints,
                  int sample_num, int margin, Rng& rng, TrainSet* set);

}  // namespace Training

#endif  // MOUSE_POSE_TRAINING_TRAIN_SET_H_
