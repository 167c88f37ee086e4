/*
 * Trains small ensembles on made-up bodies whose head end is known and checks the measures, the
 * verdicts and the stored files. Body lays out the points from a plan, Examples turns many such
 * bodies into labelled pairs of readings, and FindsTheHead compares the classifier's sense with
 * the plan's direction. The random plans come from fixed seeds, so a run repeats, and the seeds
 * for judging differ from those for training.
 */
#include "estimation/end_classifier.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "util/test_config.h"

namespace EndSplit {
namespace {

constexpr float kFloorDepth = 800;

// A body seen from above on a 1 mm grid (training frame: floor (x, z), y up,
// so that kFloorDepth + y is the height): `length` long along the floor
// direction `angle`, centred at (cx, cz). Its half-width and height follow
// the profile along the body from the rump (0) to the head (1): widest and
// highest a little behind the middle, the head end narrow and low.
struct BodyPlan {
  float length = 80, angle = 0, cx = 100, cz = 50;
  float rump_width = 0.7f;  // half-width at the rump end over that of the middle
};

// Here a runs along the body and b across it in steps of 1 mm; both are then turned by angle
// (radians) and moved to the centre.
std::vector<Ogre::Vector3> Body(const BodyPlan& plan) {
  std::vector<Ogre::Vector3> points;
  const float c = std::cos(plan.angle), s = std::sin(plan.angle);
  const float half_width = 0.17f * plan.length, top = 0.3f * plan.length;
  for (float a = -plan.length / 2; a <= plan.length / 2; a += 1) {
    const float t = a / plan.length + 0.5f;  // rump 0 .. head 1
    // Rises from rump_width at the rump to 1 at t = 0.45, then falls to 0.2 at the head: with a
    // rump_width of 0.7, t = 0.225 gives 0.85.
    const float shape = t < 0.45f ? plan.rump_width + (1 - plan.rump_width) * t / 0.45f
                                  : 1 - 0.8f * (t - 0.45f) / 0.55f;
    const float w = half_width * shape;
    for (float b = -w; b <= w; b += 1) {
      // A rounded back: on a body of 80 the ridge is 24 high at the widest place and the edge
      // there, at b = 13.6, half that. At the head end the ridge is only 4.8 high.
      const float height = top * shape * (1 - 0.5f * (b / half_width) * (b / half_width));
      points.emplace_back(plan.cx + a * c - b * s, height - kFloorDepth, plan.cz + a * s + b * c);
    }
  }
  return points;
}

// True when the classifier's sense along the body's axis points at the head.
bool FindsTheHead(const EndClassifier& classifier, const BodyPlan& plan) {
  const std::vector<Ogre::Vector3> points = Body(plan);
  const BodyAxis axis = FindBodyAxis(points);
  const int sense = classifier.HeadSense(axis, points, kFloorDepth);
  // The axis may point at either end, so the sense alone proves nothing. This product is positive
  // when the axis points at the plan's head; times the sense it must be positive for a right
  // verdict.
  const float along = std::cos(plan.angle) * axis.dir_x + std::sin(plan.angle) * axis.dir_z;
  return static_cast<float>(sense) * along > 0;
}

std::vector<EndExample> Examples(int bodies, float length_min, float length_max, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> length(length_min, length_max), angle(-3.14159f, 3.14159f),
      rump(0.5f, 0.9f);
  std::vector<EndExample> examples;
  for (int i = 0; i < bodies; ++i) {
    BodyPlan plan;
    plan.length = length(rng);
    plan.angle = angle(rng);
    plan.rump_width = rump(rng);
    const std::vector<Ogre::Vector3> points = Body(plan);
    const BodyAxis axis = FindBodyAxis(points);
    const float c = std::cos(plan.angle), s = std::sin(plan.angle);
    const Ogre::Vector3 nose(plan.cx + c * plan.length / 2, 0, plan.cz + s * plan.length / 2);
    const Ogre::Vector3 tail_base(plan.cx - c * plan.length / 2, 0, plan.cz - s * plan.length / 2);
    AddEndExamples(axis, points, kFloorDepth, nose, tail_base, &examples);
  }
  return examples;
}

TEST(EndClassifierTest, FloorDepthIsTheMedianUnderTheBoxWithoutHoles) {
  cv::Mat background(10, 10, CV_16UC1, cv::Scalar(900));
  background(cv::Rect(0, 0, 5, 10)).setTo(800);
  // This leaves 20 pixels of 800 against 50 of 900, so the whole frame's median, index 35 of 70,
  // is 900.
  background(cv::Rect(0, 0, 5, 6)).setTo(0);  // holes do not count
  struct Case {
    const char* name;
    cv::Rect box;
    float floor;
  } cases[] = {
      {"half holes, then 800 and 900", cv::Rect(0, 0, 10, 10), 900},
      {"only 800 beside the holes", cv::Rect(0, 6, 5, 4), 800},
      {"only holes", cv::Rect(0, 0, 5, 6), 0},
      {"partly outside the frame", cv::Rect(8, 8, 10, 10), 900},
      {"outside the frame", cv::Rect(20, 20, 5, 5), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(FloorDepthUnder(background, c.box), c.floor) << c.name;
  EXPECT_EQ(FloorDepthUnder(cv::Mat(), cv::Rect(0, 0, 5, 5)), 0);
}

TEST(EndClassifierTest, TheTwoReadingsAreEachOthersMirror) {
  // The second value is the angle, 0.7 radians; the rump keeps its default width.
  const std::vector<Ogre::Vector3> points = Body(BodyPlan{90, 0.7f});
  const BodyAxis axis = FindBodyAxis(points);
  float towards[kEndFeatureNum], away[kEndFeatureNum];
  EndFeatures(axis, points, kFloorDepth, 1, towards);
  EndFeatures(axis, points, kFloorDepth, -1, away);
  for (int group = 0; group < 4; ++group) {
    for (int b = 0; b < kEndBins; ++b) {
      EXPECT_FLOAT_EQ(towards[group * kEndBins + b], away[group * kEndBins + kEndBins - 1 - b]) << group << " " << b;
    }
  }
  for (int k = 4 * kEndBins; k < kEndFeatureNum; ++k) EXPECT_FLOAT_EQ(towards[k], away[k]) << k;
  // The head end of this body is its lowest part.
  const int head_bin = axis.dir_x > 0 ? kEndBins - 1 : 0;
  for (int b = 0; b < kEndBins; ++b) EXPECT_LE(towards[head_bin], towards[b] + 1e-5f) << b;
}

TEST(EndClassifierTest, LearnsTheEndsAndKeepsThemOnBodiesLargerThanInTraining) {
  const std::unique_ptr<EndClassifier> classifier = EndClassifier::Train(Examples(300, 50, 80, 1));
  ASSERT_NE(classifier, nullptr);
  struct Case {
    const char* name;
    float length_min, length_max;
  } cases[] = {{"held-out bodies of the trained sizes", 50, 80}, {"bodies half as large again", 100, 120}};
  for (const Case& c : cases) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> length(c.length_min, c.length_max), angle(-3.14159f, 3.14159f),
        rump(0.5f, 0.9f);
    int right = 0;
    for (int i = 0; i < 100; ++i) {
      BodyPlan plan;
      plan.length = length(rng);
      plan.angle = angle(rng);
      plan.rump_width = rump(rng);
      right += FindsTheHead(*classifier, plan) ? 1 : 0;
    }
    // Guessing would come to about 50 of 100. The larger bodies can pass because the measures are
    // taken over the length.
    EXPECT_GE(right, 98) << c.name;
  }
}

TEST(EndClassifierTest, TooFewBodiesOfEitherWayTrainNone) {
  std::vector<EndExample> examples = Examples(15, 50, 80, 2);  // 15 bodies: 15 heads, 15 rumps
  EXPECT_EQ(EndClassifier::Train(examples), nullptr);
  // Without examples no body is picked, and the class counts of 0 give null.
  EXPECT_EQ(EndClassifier::Train({}), nullptr);
}

TEST(EndClassifierTest, SavedAndLoadedScoresTheSame) {
  const std::unique_ptr<EndClassifier> classifier = EndClassifier::Train(Examples(100, 50, 80, 3));
  ASSERT_NE(classifier, nullptr);
  const std::string path = testing_util::MakeTempDir() + "/end_classifier.yml";
  classifier->Save(path);
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));
  const std::unique_ptr<EndClassifier> loaded = EndClassifier::Load(path);
  for (const EndExample& example : Examples(20, 50, 80, 4)) {
    EXPECT_FLOAT_EQ(loaded->Score(example.features), classifier->Score(example.features));
  }
}

TEST(EndClassifierTest, BrokenOrUnwritableFilesStopNamingThem) {
  const std::string dir = testing_util::MakeTempDir();
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {{"not a classifier", "%YAML:1.0\nsomething: 1\n"}, {"not YAML", "\x01\x02 garbage"}};
  for (const Case& c : cases) {
    const std::string path = dir + "/broken.yml";
    // The unnamed stream closes at the end of this statement, so the text is written out before
    // Load opens the file.
    std::ofstream(path) << c.text;
    // The exit happens in a child process, so the loop goes on after it. It passes only with exit
    // code 3 and the file's name in the error output.
    EXPECT_EXIT(EndClassifier::Load(path), ::testing::ExitedWithCode(3), "broken.yml") << c.name;
  }
  const std::unique_ptr<EndClassifier> classifier = EndClassifier::Train(Examples(50, 50, 80, 5));
  ASSERT_NE(classifier, nullptr);
  // The parent folder does not exist, so no file can be opened for writing there.
  const std::string unwritable = dir + "/no/such/folder/end_classifier.yml";
  EXPECT_EXIT(classifier->Save(unwritable), ::testing::ExitedWithCode(3), "no/such/folder/end_classifier.yml");
}

}  // namespace
}  // namespace EndSplit
