#include "estimation/height_model.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "util/test_config.h"

namespace JointHeight {
namespace {

constexpr float kFloorDepth = 800;

// A body seen from above on a 1 mm grid along x (training frame: floor x, z;
// y up, so that kFloorDepth + y is a height), `length` long, its head at +x.
// Its back is a quarter of its length high; rearing lifts the front half
// and leans it back over the rump, so that the surface over the hips rises
// while the hips stay where they were, low above the floor.
struct Plan {
  float length = 80;
  float rear = 0;  // 0..1
};

float SurfaceHeight(const Plan& plan, float along) {
  const float t = along / plan.length + 0.5f;  // rump 0 .. head 1
  return plan.length * (0.25f + plan.rear * (t > 0.5f ? 0.3f : 0.3f * t / 0.5f));
}

struct Body {
  std::vector<Ogre::Vector3> points;
  EndSplit::BodyAxis axis;
  Ogre::Vector3 joints[kJointNum];
};

Body MakeBody(const Plan& plan) {
  Body body;
  for (float a = -plan.length / 2; a <= plan.length / 2; a += 1) {
    const float half_width = 0.15f * plan.length * (a > 0.3f * plan.length ? 0.5f : 1.0f);
    for (float b = -half_width; b <= half_width; b += 1) {
      body.points.emplace_back(a, SurfaceHeight(plan, a) - kFloorDepth, b);
    }
  }
  body.axis = EndSplit::FindBodyAxis(body.points);
  for (Ogre::Vector3& joint : body.joints) joint = Ogre::Vector3(0, 0.2f * plan.length - kFloorDepth, 0);
  const auto at = [&](int joint, float along, float height) {
    body.joints[joint] = Ogre::Vector3(along * plan.length, height - kFloorDepth, 0);
  };
  at(17, -0.3f, 0.12f * plan.length);  // a hip: low, whatever is over it
  const float nose_along = 0.48f;
  at(kNoseJoint, nose_along, SurfaceHeight(plan, nose_along * plan.length) - 0.03f * plan.length);
  return body;
}

BodyView ViewOf(const Body& body, int head_sense = 1) {
  return BodyView{&body.axis, &body.points, kFloorDepth, head_sense * (body.axis.dir_x > 0 ? 1 : -1)};
}

std::vector<HeightExample> Examples(int bodies, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> length(60, 100), rear(0, 1);
  std::vector<HeightExample> examples;
  for (int i = 0; i < bodies; ++i) {
    const Body body = MakeBody(Plan{length(rng), rear(rng)});
    examples.push_back(MeasureBody(ViewOf(body), body.joints));
  }
  return examples;
}

int SlotOf(int joint) {
  for (int slot = 0; slot < kPlacedNum; ++slot) {
    if (kPlaced[slot] == joint) return slot;
  }
  return -1;
}

float HeightOf(const Ogre::Vector3& joint) { return kFloorDepth + joint.y; }

TEST(HeightModelTest, MeasuresEachJointAlongTheBodyAndTheSurfaceOverIt) {
  const Plan plan{80, 0};
  const Body body = MakeBody(plan);
  const int nose = SlotOf(kNoseJoint), hip = SlotOf(17), neck = SlotOf(kNeckJoint);
  const HeightExample ahead = MeasureBody(ViewOf(body), body.joints);
  // From the points' centroid, a little behind the middle (the head end is narrow).
  EXPECT_NEAR(ahead.along[nose] - ahead.along[hip], 0.78f, 1e-3f);
  EXPECT_GT(ahead.along[nose], 0.45f);
  EXPECT_NEAR(ahead.surface[hip], 0.25f, 1e-3f);
  EXPECT_NEAR(ahead.height[hip], 0.12f, 1e-3f);
  // Read with the head at the other end, the body's measures reverse and the joints lie the other way.
  const HeightExample behind = MeasureBody(ViewOf(body, -1), body.joints);
  EXPECT_NEAR(behind.along[nose], -ahead.along[nose], 1e-4f);
  EXPECT_FLOAT_EQ(behind.body[0], ahead.body[EndSplit::kEndBins - 1]);
  // A joint off the body has no surface over it.
  Ogre::Vector3 joints[kJointNum];
  std::copy(body.joints, body.joints + kJointNum, joints);
  joints[kNeckJoint].z = 40;
  EXPECT_LT(MeasureBody(ViewOf(body), joints).surface[neck], 0);
}

// The fault the model mends: under a raised body the surface over the hips
// says nothing of their height. Fitted on bodies of 60-100 mm, it puts the
// hips of a larger rearing body low and its nose just under the surface.
TEST(HeightModelTest, PutsHiddenJointsUnderARaisedBodyWhereTheyAre) {
  const std::unique_ptr<HeightModel> model = HeightModel::Fit(Examples(400, 1));
  ASSERT_NE(model, nullptr);
  for (const Plan& plan : {Plan{80, 0}, Plan{90, 0.8f}, Plan{110, 1}}) {
    const Body truth = MakeBody(plan);
    Body estimate = truth;
    for (Ogre::Vector3& joint : estimate.joints) joint.y = 35 - kFloorDepth;  // the forest's heights, wrong
    model->Place(ViewOf(estimate), false, estimate.joints);
    const std::string what = "length " + std::to_string(plan.length) + ", rear " + std::to_string(plan.rear);
    EXPECT_NEAR(HeightOf(estimate.joints[17]), HeightOf(truth.joints[17]), 1.0f) << what;
    EXPECT_NEAR(HeightOf(estimate.joints[kNoseJoint]), HeightOf(truth.joints[kNoseJoint]), 1.0f) << what;
    EXPECT_EQ(HeightOf(estimate.joints[3]), 35) << what;  // the ears keep the forest's
    EXPECT_NE(HeightOf(estimate.joints[kTailTipJoint]), 35) << what;
  }
  // A tail the frame shows keeps the heights it was given.
  Body seen = MakeBody(Plan{80, 0});
  seen.joints[kTailTipJoint].y = 3 - kFloorDepth;
  model->Place(ViewOf(seen), true, seen.joints);
  EXPECT_EQ(HeightOf(seen.joints[kTailTipJoint]), 3);
}

TEST(HeightModelTest, TooFewExamplesFitNone) {
  EXPECT_EQ(HeightModel::Fit(Examples(static_cast<int>(HeightModel::kExamplesMin) - 1, 2)), nullptr);
  EXPECT_EQ(HeightModel::Fit({}), nullptr);
}

TEST(HeightModelTest, SavedAndLoadedPlaceTheSame) {
  const std::unique_ptr<HeightModel> model = HeightModel::Fit(Examples(200, 3));
  ASSERT_NE(model, nullptr);
  const std::string path = testing_util::MakeTempDir() + "/height_model.yml";
  model->Save(path);
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));
  const std::unique_ptr<HeightModel> loaded = HeightModel::Load(path);
  for (const HeightExample& body : Examples(10, 4)) {
    for (int slot = 0; slot < kPlacedNum; ++slot) {
      EXPECT_FLOAT_EQ(loaded->Height(body, slot, 80), model->Height(body, slot, 80)) << slot;
    }
  }
}

TEST(HeightModelTest, BrokenOrUnwritableFilesStopNamingThem) {
  const std::string dir = testing_util::MakeTempDir();
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {{"no weights", "%YAML:1.0\nsomething: 1\n"},
               {"weights of another shape", "%YAML:1.0\nweights: !!opencv-matrix\n  rows: 1\n  cols: 2\n"
                                            "  dt: d\n  data: [ 1., 2. ]\n"},
               {"not YAML", "\x01\x02 garbage"}};
  for (const Case& c : cases) {
    const std::string path = dir + "/broken.yml";
    std::ofstream(path) << c.text;
    EXPECT_EXIT(HeightModel::Load(path), ::testing::ExitedWithCode(3), "broken.yml") << c.name;
  }
  const std::unique_ptr<HeightModel> model = HeightModel::Fit(Examples(200, 5));
  ASSERT_NE(model, nullptr);
  const std::string unwritable = dir + "/no/such/folder/height_model.yml";
  EXPECT_EXIT(model->Save(unwritable), ::testing::ExitedWithCode(3), "no/such/folder/height_model.yml");
}

}  // namespace
}  // namespace JointHeight
