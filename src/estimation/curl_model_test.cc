#include "estimation/curl_model.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <utility>

#include <gtest/gtest.h>

#include "util/test_config.h"

namespace CurledHead {
namespace {

constexpr float kFloorDepth = 800;
constexpr float kPi = 3.14159265f;

// A body seen from above on a 1 mm grid along x (training frame: floor x, z;
// y up), `length` long, its head at +x. Curling turns the head round towards
// `side` (+1: +z) by up to 100 degrees at curl 1: the head end's points move
// that way by up to 0.15 of the length, the nose swings round the neck and
// goes down against the flank.
struct Plan {
  float length = 80;
  float curl = 0;  // 0..1
  float side = 1;
};

struct Body {
  std::vector<Ogre::Vector3> points;
  EndSplit::BodyAxis axis;
  Ogre::Vector3 joints[kJointNum];
};

float TurnOf(const Plan& plan) { return plan.curl * 100 * kPi / 180; }

Body MakeBody(const Plan& plan) {
  const float length = plan.length, height = 0.25f * length - kFloorDepth;
  Body body;
  for (float a = -length / 2; a <= length / 2; a += 1) {
    const bool head_end = a > 0.25f * length;
    const float half_width = 0.15f * length * (head_end ? 0.6f : 1.0f);
    const float shift = head_end ? plan.side * plan.curl * 0.15f * length : 0;
    const int across = static_cast<int>(half_width);  // a grid that mirrors exactly
    for (int b = -across; b <= across; ++b) body.points.emplace_back(a, height, static_cast<float>(b) + shift);
  }
  body.axis = EndSplit::FindBodyAxis(body.points);
  for (Ogre::Vector3& joint : body.joints) joint = Ogre::Vector3(0, height, 0);
  body.joints[kTailBaseJoint].x = -0.4f * length;
  body.joints[kNeckJoint].x = 0.2f * length;
  const float turn = TurnOf(plan);
  const auto round_the_neck = [&](int joint, float reach, float share) {
    body.joints[joint].x = 0.2f * length + reach * length * std::cos(share * turn);
    body.joints[joint].z = plan.side * reach * length * std::sin(share * turn);
  };
  round_the_neck(2, 0.12f, 0.5f);  // head
  round_the_neck(kNoseJoint, 0.25f, 1.0f);
  body.joints[kNoseJoint].y -= 0.15f * length * plan.curl;
  // The ears beside the head, the left one at -z of a straight head.
  const float facing = plan.side * 0.5f * turn, ear = 0.06f * length;
  for (const auto& [joint, towards] : {std::pair<int, float>{3, 1.0f}, {4, -1.0f}}) {
    body.joints[joint].x = body.joints[2].x + towards * ear * std::sin(facing);
    body.joints[joint].z = body.joints[2].z - towards * ear * std::cos(facing);
  }
  return body;
}

JointHeight::BodyView ViewOf(const Body& body) {
  return JointHeight::BodyView{&body.axis, &body.points, kFloorDepth, body.axis.dir_x > 0 ? 1 : -1};
}

std::vector<CurlExample> Examples(int bodies, uint32_t seed, float curl_max = 1) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> length(60, 100), curl(0, curl_max), coin(0, 1);
  std::vector<CurlExample> examples;
  for (int i = 0; i < bodies; ++i) {
    const Body body = MakeBody(Plan{length(rng), curl(rng), coin(rng) < 0.5f ? 1.0f : -1.0f});
    examples.push_back(MeasureCurl(ViewOf(body), body.joints));
  }
  return examples;
}

TEST(CurlModelTest, CurledIsAHeadTurnedPastFiftyDegreesFromTheBody) {
  const struct {
    float curl;
    bool curled;
  } cases[] = {{0, false}, {0.4f, false}, {0.6f, true}, {1, true}};
  for (const auto& c : cases) {
    for (float side : {1.0f, -1.0f}) {
      EXPECT_EQ(HeadCurled(MakeBody(Plan{80, c.curl, side}).joints), c.curled) << c.curl << " " << side;
    }
  }
}

// The head end's lean in the end measures' own pass: read from the other end,
// the tenths come in reverse and the side turns (the body's left is the
// reader's right).
TEST(CurlModelTest, AcrossOffsetsReadFromEitherEnd) {
  const Body body = MakeBody(Plan{80, 0.8f, 1});
  float features[EndSplit::kEndFeatureNum];
  double towards_head[EndSplit::kEndBins], towards_rump[EndSplit::kEndBins];
  const int head = ViewOf(body).head_sense;  // the head lies at +x, leaning to +z: its left
  EndSplit::EndFeaturesWithOffsets(body.axis, body.points, kFloorDepth, head, features, towards_head);
  EndSplit::EndFeaturesWithOffsets(body.axis, body.points, kFloorDepth, -head, features, towards_rump);
  EXPECT_GT(towards_head[EndSplit::kEndBins - 1], 0.03);
  EXPECT_GT(towards_head[EndSplit::kEndBins - 1] - towards_head[EndSplit::kEndBins / 2], 0.02);  // beyond the middle
  for (int b = 0; b < EndSplit::kEndBins; ++b) {
    EXPECT_DOUBLE_EQ(towards_rump[b], -towards_head[EndSplit::kEndBins - 1 - b]) << b;
  }
}

// A body and its mirror image read alike, each leaning to its own side.
TEST(CurlModelTest, MeasuresAMirroredBodyAlikeTurnedToItsSide) {
  const Body left = MakeBody(Plan{80, 0.8f, 1}), right = MakeBody(Plan{80, 0.8f, -1});
  const CurlExample a = MeasureCurl(ViewOf(left), left.joints), b = MeasureCurl(ViewOf(right), right.joints);
  EXPECT_EQ(a.lean, -b.lean);
  for (int m = 0; m < kMeasureNum; ++m) EXPECT_NEAR(a.measures[m], b.measures[m], 1e-4f) << m;
  for (int slot = 0; slot < kPlacedNum; ++slot) {
    EXPECT_NEAR(a.along[slot], b.along[slot], 1e-4f) << slot;
    EXPECT_NEAR(a.across[slot], b.across[slot], 1e-4f) << slot;
  }
  EXPECT_GT(a.across[2], 0.15f);  // the nose lies towards the lean
  EXPECT_GT(a.across[3], a.across[4]);  // and so does the first ear slot's ear: the right one here
  EXPECT_EQ(PlacedJoint(3, a.lean), 4);
  EXPECT_EQ(PlacedJoint(3, b.lean), 3);
  EXPECT_TRUE(a.curled);
}

// The fault the model mends: the forest leaves a curled head's nose straight
// ahead. Fitted on bodies of 60-100 mm, the model puts the neck, head and nose
// of a larger curled body where they are, on either side, at their heights,
// and leaves a straight body's alone.
TEST(CurlModelTest, PlacesACurledHeadAndLeavesAStraightOne) {
  const std::unique_ptr<CurlModel> model = CurlModel::Fit(Examples(600, 1));
  ASSERT_NE(model, nullptr);
  for (const Plan& plan : {Plan{80, 0.1f, 1}, Plan{90, 0.3f, -1}, Plan{80, 0.8f, 1}, Plan{110, 0.9f, -1}}) {
    const Body truth = MakeBody(plan);
    Body estimate = truth;
    estimate.joints[kNoseJoint] = Ogre::Vector3(0.45f * plan.length, -kFloorDepth + 3, 0);  // the forest's: ahead
    const Ogre::Vector3 forest_nose = estimate.joints[kNoseJoint];
    const bool curled = HeadCurled(truth.joints);
    const std::string what = "length " + std::to_string(plan.length) + ", curl " + std::to_string(plan.curl);
    EXPECT_EQ(model->Place(ViewOf(estimate), estimate.joints), curled) << what;
    if (!curled) {
      EXPECT_EQ(estimate.joints[kNoseJoint], forest_nose) << what;
      continue;
    }
    for (int joint : kPlaced) {
      const Ogre::Vector3& placed = estimate.joints[joint];
      EXPECT_LT(std::hypot(placed.x - truth.joints[joint].x, placed.z - truth.joints[joint].z), 2.0f)
          << what << ", joint " << joint;
      EXPECT_NEAR(placed.y, truth.joints[joint].y, 1.0f) << what << ", joint " << joint;
    }
  }
}

TEST(CurlModelTest, TooFewCurledOrStraightHeadsFitNone) {
  EXPECT_EQ(CurlModel::Fit(Examples(600, 2, 0.4f)), nullptr);  // none curled
  EXPECT_EQ(CurlModel::Fit(Examples(static_cast<int>(CurlModel::kExamplesMin), 3)), nullptr);
  EXPECT_EQ(CurlModel::Fit({}), nullptr);
}

TEST(CurlModelTest, SavedAndLoadedDecideAndPlaceTheSame) {
  const std::unique_ptr<CurlModel> model = CurlModel::Fit(Examples(400, 4));
  ASSERT_NE(model, nullptr);
  const std::string path = testing_util::MakeTempDir() + "/curl_model.yml";
  model->Save(path);
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));
  const std::unique_ptr<CurlModel> loaded = CurlModel::Load(path);
  for (float curl : {0.2f, 0.7f, 0.9f}) {
    Body a = MakeBody(Plan{85, curl, 1}), b = a;
    EXPECT_DOUBLE_EQ(loaded->CurledChance(MeasureCurl(ViewOf(a), a.joints)),
                     model->CurledChance(MeasureCurl(ViewOf(a), a.joints)));
    model->Place(ViewOf(a), a.joints);
    loaded->Place(ViewOf(b), b.joints);
    for (int joint : kPlaced) EXPECT_EQ(a.joints[joint], b.joints[joint]) << curl << " " << joint;
  }
}

// The training's thread count must not change the model (OpenCV runs its
// matrix work on threads of its own).
TEST(CurlModelTest, FitsTheSameModelOnAnyNumberOfThreads) {
  const std::vector<CurlExample> examples = Examples(400, 6);
  const std::string dir = testing_util::MakeTempDir();
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  CurlModel::Fit(examples)->Save(dir + "/one.yml");
  cv::setNumThreads(4);
  CurlModel::Fit(examples)->Save(dir + "/four.yml");
  cv::setNumThreads(threads);
  const auto read = [](const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(read(dir + "/one.yml"), read(dir + "/four.yml"));
}

TEST(CurlModelTest, BrokenOrUnwritableFilesStopNamingThem) {
  const std::string dir = testing_util::MakeTempDir();
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {{"no matrices", "%YAML:1.0\nsomething: 1\n"},
               {"measures of another number", "%YAML:1.0\nmean: !!opencv-matrix\n  rows: 1\n  cols: 2\n"
                                              "  dt: d\n  data: [ 1., 2. ]\n"},
               {"not YAML", "\x01\x02 garbage"}};
  for (const Case& c : cases) {
    const std::string path = dir + "/broken.yml";
    std::ofstream(path) << c.text;
    EXPECT_EXIT(CurlModel::Load(path), ::testing::ExitedWithCode(3), "broken.yml") << c.name;
  }
  const std::unique_ptr<CurlModel> model = CurlModel::Fit(Examples(400, 5));
  ASSERT_NE(model, nullptr);
  const std::string unwritable = dir + "/no/such/folder/curl_model.yml";
  EXPECT_EXIT(model->Save(unwritable), ::testing::ExitedWithCode(3), "no/such/folder/curl_model.yml");
}

}  // namespace
}  // namespace CurledHead
