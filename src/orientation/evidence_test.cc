#include "orientation/evidence.h"

#include <gtest/gtest.h>

#include <cmath>

#include "orientation/mouse_shape_testutil.h"

namespace Orientation {
namespace {

ForestEnds Ends(cv::Point2f nose, cv::Point2f tail_base, float support = 0.8f) {
  ForestEnds ends;
  ends.nose_found = ends.tail_base_found = true;
  ends.nose_mm = cv::Point3f(nose.x, nose.y, 800);
  ends.tail_base_mm = cv::Point3f(tail_base.x, tail_base.y, 800);
  ends.nose_support = ends.tail_base_support = support;
  return ends;
}

TEST(ForestHeadDirectionTest, FromTheEndsOrTheCentre) {
  const cv::Point2f centre(0, 0);
  struct Case {
    const char* what;
    bool nose, tail;
    cv::Point2f nose_at, tail_at;
    bool expected;
    cv::Point2f direction;
  } cases[] = {
      {"both ends", true, true, {30, 0}, {-30, 2}, true, {1, 0}},
      {"ends too close: centre to nose", true, true, {0, 20}, {0, 15}, true, {0, 1}},
      {"no tail base: centre to nose", true, false, {-20, 0}, {50, 0}, true, {-1, 0}},
      {"no nose: tail base to centre", false, true, {50, 0}, {0, -25}, true, {0, 1}},
      {"all within reach of the centre", true, true, {3, 0}, {-3, 0}, false, {0, 0}},
      {"nothing found", false, false, {30, 0}, {-30, 0}, false, {0, 0}},
  };
  for (const Case& c : cases) {
    ForestEnds ends = Ends(c.nose_at, c.tail_at);
    ends.nose_found = c.nose, ends.tail_base_found = c.tail;
    cv::Point2f direction;
    ASSERT_EQ(c.expected, ForestHeadDirection(ends, centre, 8.0f, &direction)) << c.what;
    if (!c.expected) continue;
    EXPECT_NEAR(std::atan2(direction.y, direction.x), std::atan2(c.direction.y, c.direction.x), 0.07) << c.what;
    EXPECT_NEAR(cv::norm(direction), 1.0, 1e-5) << c.what;
  }
}

class WeighEvidenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_util::MouseShape shape;
    shape.heading = 0.5f;
    shape.tail_px = 4;
    cv::Rect box;
    const cv::Mat depth = testing_util::RenderMouse(shape, &box);
    body_ = MeasureBody(depth, testing_util::kNotMouse, box, testing_util::FloorDepth(shape), testing_util::TestCamera());
    head_ = cv::Point2f(std::cos(shape.heading), std::sin(shape.heading));
  }
  BodyShape body_;
  cv::Point2f head_;
};

// An estimate with its head at the narrow, low end is kept by every cue; the
// same estimate turned round is turned back by the shape cues, against the
// forest's own say.
TEST_F(WeighEvidenceTest, ShapeCuesSideWithTheHeadEnd) {
  const FrameEvidence right = WeighEvidence(7, body_, Ends(25 * head_, -25 * head_));
  const FrameEvidence turned = WeighEvidence(7, body_, Ends(-25 * head_, 25 * head_));
  ASSERT_TRUE(right.usable && turned.usable);
  EXPECT_EQ(7, right.frame);
  EXPECT_GT(right.width, 1.0f);
  EXPECT_GT(right.height, 0.2f);
  EXPECT_GT(right.log_ratio, right.forest);
  EXPECT_FLOAT_EQ(right.width, -turned.width);
  EXPECT_FLOAT_EQ(right.height, -turned.height);
  EXPECT_LT(turned.log_ratio, 0);
  EXPECT_NEAR(AngleBetween(right.heading, 0.5f), 0, 0.05);
  EXPECT_NEAR(AngleBetween(turned.heading, 0.5f), M_PI, 0.05);
}

// A skeleton collapsed towards the rump (nose and tail base 8 mm apart, less
// than a quarter of the body's length): its head direction is the body's
// centre to its nose, so the shape cues call for turning it.
TEST_F(WeighEvidenceTest, CollapsedSkeletonPointsFromTheCentreToItsNose) {
  const FrameEvidence collapsed = WeighEvidence(0, body_, Ends(-22 * head_, -30 * head_));
  ASSERT_TRUE(collapsed.usable);
  EXPECT_NEAR(AngleBetween(collapsed.heading, 0.5f), M_PI, 0.05);
  EXPECT_LT(collapsed.width + collapsed.height, -1.0f);
  EXPECT_NEAR(collapsed.body_length_mm, 55, 5);
}

TEST_F(WeighEvidenceTest, ForestSayGrowsWithSupport) {
  const EvidenceWeights w;
  const FrameEvidence weak = WeighEvidence(0, body_, Ends(25 * head_, -25 * head_, 0.1f));
  const FrameEvidence strong = WeighEvidence(0, body_, Ends(25 * head_, -25 * head_, 0.9f));
  EXPECT_FLOAT_EQ(weak.forest, w.forest_base + 0.1f * w.forest_support);
  EXPECT_FLOAT_EQ(strong.forest, w.forest_base + 0.9f * w.forest_support);
  ForestEnds one = Ends(25 * head_, -25 * head_, 0.9f);
  one.tail_base_found = false;
  EXPECT_FLOAT_EQ(WeighEvidence(0, body_, one).forest, w.forest_base + 0.45f * w.forest_support);
}

// The shape says nothing about an estimate whose axis lies across the body,
// nor about a round region; the heading is then the estimate's own.
TEST_F(WeighEvidenceTest, NoShapeCueAcrossTheBodyOrOnARoundRegion) {
  const cv::Point2f side(-head_.y, head_.x);
  const FrameEvidence across = WeighEvidence(0, body_, Ends(25 * side, -25 * side));
  EXPECT_EQ(0, across.width);
  EXPECT_EQ(0, across.height);
  EXPECT_FLOAT_EQ(across.log_ratio, across.forest);
  EXPECT_NEAR(AngleBetween(across.heading, std::atan2(side.y, side.x)), 0, 1e-4);

  BodyShape round = body_;
  round.elongation = 1.1f;
  const FrameEvidence curled = WeighEvidence(0, round, Ends(25 * head_, -25 * head_));
  EXPECT_EQ(0, curled.width);
  EXPECT_FLOAT_EQ(curled.log_ratio, curled.forest);
}

// How clearly the estimate's head end is the higher one: the sign follows
// the ends' heights and the estimate's sense, a round region says nothing,
// and it stays out of log_ratio (the pass counts it on raised bodies only).
TEST_F(WeighEvidenceTest, RaisedHeadSaysWhetherTheHeadEndIsTheHigher) {
  const EvidenceWeights w;
  const cv::Point2f front = body_.axis;
  const struct {
    const char* what;
    float front_mm, back_mm, elongation;
    float sense;  // +1: the estimate's head at the front end
    float expected;
  } cases[] = {
      {"head end 12 mm higher", 32, 20, 2.0f, 1, std::tanh(12 / w.head_rise_scale_mm)},
      {"head end 12 mm lower", 20, 32, 2.0f, 1, -std::tanh(12 / w.head_rise_scale_mm)},
      {"the same, turned round", 20, 32, 2.0f, -1, std::tanh(12 / w.head_rise_scale_mm)},
      {"ends level", 25, 25, 2.0f, 1, 0},
      {"a round region", 32, 20, 1.1f, 1, 0},
  };
  for (const auto& c : cases) {
    BodyShape body = body_;
    body.front.height_mm = c.front_mm, body.back.height_mm = c.back_mm, body.elongation = c.elongation;
    const FrameEvidence e = WeighEvidence(0, body, Ends(c.sense * 25 * front, -c.sense * 25 * front));
    ASSERT_TRUE(e.usable) << c.what;
    EXPECT_NEAR(e.raised_head, c.expected, 1e-4) << c.what;
    EXPECT_FLOAT_EQ(e.log_ratio, e.forest + e.width + e.height) << c.what;
  }
}

TEST_F(WeighEvidenceTest, NotUsableWithoutBodyOrDirection) {
  EXPECT_FALSE(WeighEvidence(0, BodyShape(), Ends(25 * head_, -25 * head_)).usable);
  ForestEnds none;
  EXPECT_FALSE(WeighEvidence(0, body_, none).usable);
}

}  // namespace
}  // namespace Orientation
