// The end classifier trained on the synthetic training frames, asked about
// the body of a real animal: the mean height and width per tenth of its
// body along the axis, measured over 891 frames of a walking, sniffing and
// turning mouse (height above the floor > 8 mm). A synthetic mouse whose
// shape drifted from the real one would fail here before it failed on a
// real recording.
#include <cmath>

#include <gtest/gtest.h>

#include "estimation/end_classifier.h"
#include "training/forest_trainer.h"
#include "training/synth_training_scene.h"
#include "util/config.h"
#include "util/test_config.h"

namespace Training {
namespace {

constexpr float kFloorDepth = 820;
// Rump to nose, per tenth of the visible body: mean height and width (mm)
// of a real mouse whose visible body was 55 mm long.
constexpr float kRealHeight[10] = {20, 19, 22, 24, 25, 25, 24, 23, 21, 16};
constexpr float kRealWidth[10] = {10, 20, 25, 28, 29, 28, 26, 24, 19, 9};
constexpr float kRealLength = 55;

// That body scaled to `length`, heading `angle` on the floor, on a grid of
// about one pixel at the floor (1.4 mm); a tenth's cross-section is half an
// ellipse whose mean is the tenth's height, its edges kept at the
// extraction's 8 mm.
std::vector<Ogre::Vector3> RealBody(float length, float angle) {
  std::vector<Ogre::Vector3> points;
  const float c = std::cos(angle), s = std::sin(angle), scale = length / kRealLength;
  for (float a = -length / 2; a <= length / 2; a += 1.4f) {
    const int tenth = std::min(9, static_cast<int>((a / length + 0.5f) * 10));
    const float half_width = kRealWidth[tenth] * scale / 2, top = kRealHeight[tenth] * scale * 4 / 3.14159f;
    for (float b = -half_width; b <= half_width; b += 1.4f) {
      const float height = std::max(8.0f, top * std::sqrt(std::max(0.0f, 1 - (b / half_width) * (b / half_width))));
      points.emplace_back(a * c - b * s, height - kFloorDepth, a * s + b * c);
    }
  }
  return points;
}

TEST(EndExamplesTest, ClassifierTrainedOnTheSyntheticMiceFindsTheRealAnimalsHead) {
  testing_util::LoadTestConfig();
  ForestTrainOptions options = ForestTrainOptions::FromConfig();
  options.pose_num = 400;
  options.rot_num = 1;
  options.patch_sample_num = 1;
  options.empty_frame_num = 8;
  options.show_progress = false;
  // The training's own variety: builds, tails from none to visible, sensors.
  SynthTrainingScene scene({kFloorDepth}, Config()->scale_min, Config()->scale_max, 11);
  const FloorLocalizers localizers = LearnBackgrounds(scene, options.empty_frame_num);
  int empty = 0;
  const TrainSet set = MakeTreeSet(scene, localizers, options, 0, &empty);
  const std::unique_ptr<EndSplit::EndClassifier> classifier = EndSplit::EndClassifier::Train(set.end_examples);
  ASSERT_NE(classifier, nullptr);

  // From the 10th to the 90th percentile of the real animals' lengths, at 36 headings.
  for (float length : {45.0f, 55.0f, 70.0f, 83.0f}) {
    int right = 0;
    for (int k = 0; k < 36; ++k) {
      const float angle = 0.05f + 0.1745f * static_cast<float>(k);
      const std::vector<Ogre::Vector3> points = RealBody(length, angle);
      const EndSplit::BodyAxis axis = EndSplit::FindBodyAxis(points);
      ASSERT_TRUE(axis.valid);
      const float along = std::cos(angle) * axis.dir_x + std::sin(angle) * axis.dir_z;
      right += static_cast<float>(classifier->HeadSense(axis, points, kFloorDepth)) * along > 0 ? 1 : 0;
    }
    EXPECT_EQ(right, 36) << length << " mm";
  }
}

}  // namespace
}  // namespace Training
