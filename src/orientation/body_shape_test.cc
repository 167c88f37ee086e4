#include "orientation/body_shape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

#include "orientation/mouse_shape_testutil.h"

namespace Orientation {
namespace {

using testing_util::kNotMouse;
using testing_util::MouseShape;

// The region's end the nose points to, and the other one.
const BodyEnd& HeadEnd(const BodyShape& body, float heading) {
  const cv::Point2f head(std::cos(heading), std::sin(heading));
  return head.dot(body.axis) >= 0 ? body.front : body.back;
}
const BodyEnd& RumpEnd(const BodyShape& body, float heading) {
  const cv::Point2f head(std::cos(heading), std::sin(heading));
  return head.dot(body.axis) >= 0 ? body.back : body.front;
}

// The spread across the known axis of the region's last quarter at the rump
// (or head) end, measured naively on every pixel: what a tail fools.
float NaiveEndSpread(const cv::Mat& depth, float heading, bool rump) {
  std::vector<cv::Point> pixels;
  cv::findNonZero(depth != kNotMouse, pixels);
  const cv::Point2f head(std::cos(heading), std::sin(heading)), left(head.y, -head.x);
  std::vector<float> along, across;
  for (const cv::Point& p : pixels) {
    along.push_back((rump ? -1 : 1) * head.dot(cv::Point2f(p)));
    across.push_back(left.dot(cv::Point2f(p)));
  }
  const float end = *std::max_element(along.begin(), along.end());
  const float start = *std::min_element(along.begin(), along.end());
  std::vector<float> quarter;
  for (size_t i = 0; i < along.size(); ++i) {
    if (along[i] >= end - 0.25f * (end - start)) quarter.push_back(across[i]);
  }
  std::sort(quarter.begin(), quarter.end());
  return quarter[quarter.size() * 95 / 100] - quarter[quarter.size() * 5 / 100];
}

// Bodies of several sizes and headings, with and without a tail that the
// extraction's opening leaves (3 px and more): the head end is the narrower
// and the lower one, and the axis is the body's. Without the second opening a
// tail makes the rump's last quarter the narrow one.
TEST(MeasureBodyTest, HeadEndIsNarrowerAndLowerWithOrWithoutATail) {
  struct Case {
    float scale, heading, tail_px;
  } cases[] = {
      {1.0f, 0.0f, 0}, {1.0f, 0.7f, 3}, {1.0f, 2.0f, 4}, {1.0f, -2.6f, 4},
      {1.45f, 1.2f, 0}, {1.45f, 3.0f, 5}, {1.45f, -1.0f, 6}, {0.8f, 0.3f, 3},
  };
  for (const Case& c : cases) {
    MouseShape shape;
    shape.centre_mm = cv::Point2f(30, -20);
    shape.scale = c.scale, shape.heading = c.heading, shape.tail_px = c.tail_px;
    cv::Rect box;
    const cv::Mat depth = testing_util::RenderMouse(shape, &box);
    const BodyShape body = MeasureBody(depth, kNotMouse, box, testing_util::FloorDepth(shape), testing_util::TestCamera());
    SCOPED_TRACE(::testing::Message() << "scale " << c.scale << " heading " << c.heading << " tail " << c.tail_px
                                      << " opening " << body.opening_px);
    ASSERT_TRUE(body.valid);
    const float axis_error = std::acos(std::fabs(body.axis.dot(cv::Point2f(std::cos(c.heading), std::sin(c.heading)))));
    EXPECT_LT(axis_error, 3 * M_PI / 180);
    EXPECT_LT(HeadEnd(body, c.heading).spread_mm, RumpEnd(body, c.heading).spread_mm);
    EXPECT_LT(HeadEnd(body, c.heading).height_mm, RumpEnd(body, c.heading).height_mm);
    EXPECT_NEAR(body.length_mm, 55 * c.scale, 6 * c.scale);  // the tail is cut off
    EXPECT_NEAR(body.centre_mm.x, 30, 3);
    EXPECT_NEAR(body.centre_mm.y, -20, 3);
    if (c.tail_px > 0) {
      EXPECT_LT(NaiveEndSpread(depth, c.heading, true), NaiveEndSpread(depth, c.heading, false));
    }
  }
}

// Heights come from the floor image: the real profile's ends (the last
// quarter's mean of a domed body) sit some 14-20 mm above the floor. Without a
// floor image they are measured from the deepest pixel, but the head end is
// still the lower one.
TEST(MeasureBodyTest, HeightsFromTheFloorOrRelative) {
  MouseShape shape;
  shape.heading = 0.4f;
  cv::Rect box;
  const cv::Mat depth = testing_util::RenderMouse(shape, &box);
  const BodyShape floored = MeasureBody(depth, kNotMouse, box, testing_util::FloorDepth(shape), testing_util::TestCamera());
  EXPECT_GT(HeadEnd(floored, shape.heading).height_mm, 10);
  EXPECT_LT(RumpEnd(floored, shape.heading).height_mm, 22);

  cv::Mat holes = testing_util::FloorDepth(shape);
  holes(box).setTo(0);  // the floor unknown under the whole mouse: the median of nothing, then relative
  for (const cv::Mat& floor : {holes, cv::Mat()}) {
    const BodyShape relative = MeasureBody(depth, kNotMouse, box, floor, testing_util::TestCamera());
    const float drop = RumpEnd(relative, shape.heading).height_mm - HeadEnd(relative, shape.heading).height_mm;
    EXPECT_NEAR(drop, RumpEnd(floored, shape.heading).height_mm - HeadEnd(floored, shape.heading).height_mm, 1e-3);
  }
}

TEST(MeasureBodyTest, EmptyBoxMeansTheWholeImageAndSpecksAreNoBody) {
  MouseShape shape;
  cv::Rect box;
  const cv::Mat depth = testing_util::RenderMouse(shape, &box);
  const BodyShape whole = MeasureBody(depth, kNotMouse, cv::Rect(), cv::Mat(), testing_util::TestCamera());
  const BodyShape boxed = MeasureBody(depth, kNotMouse, box, cv::Mat(), testing_util::TestCamera());
  EXPECT_TRUE(whole.valid);
  EXPECT_EQ(whole.pixels, boxed.pixels);
  EXPECT_FLOAT_EQ(whole.length_mm, boxed.length_mm);

  cv::Mat speck(480, 640, CV_16UC1, cv::Scalar(kNotMouse));
  speck(cv::Rect(100, 100, 5, 5)).setTo(800);
  EXPECT_FALSE(MeasureBody(speck, kNotMouse, cv::Rect(), cv::Mat(), testing_util::TestCamera()).valid);
  EXPECT_FALSE(MeasureBody(depth, kNotMouse, cv::Rect(700, 10, 20, 20), cv::Mat(), testing_util::TestCamera()).valid);
}

}  // namespace
}  // namespace Orientation
