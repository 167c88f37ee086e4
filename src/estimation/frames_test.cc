/*
 * Checks the frame conversions against worked points, a round trip from pixel to camera and back,
 * and the length scaling. Exact comparisons are used where a value is only copied, negated or
 * rounded once, and tolerances where float rounding enters.
 */
#include "estimation/frames.h"

#include <gtest/gtest.h>

namespace {

// The matrix wraps kIntrinsicMat without copying it, so it must only be read; the cast is there
// because cv::Mat takes a non-const pointer.
cv::Mat Intrinsics() { return cv::Mat(3, 3, CV_64FC1, const_cast<double*>(kIntrinsicMat)); }

TEST(Frames, PixelToCameraToTraining) {
  struct Case {
    float u, v, d;
    Ogre::Vector3 camera, training;
  };
  const Case cases[] = {
      {320, 240, 1000, Ogre::Vector3(0, 0, 1000), Ogre::Vector3(0, -1000, 0)},
      {0, 0, 1000, Ogre::Vector3(-548.61877f, -414.21356f, 1000), Ogre::Vector3(548.61877f, -1000, 414.21356f)},
  };
  for (const Case& c : cases) {
    Ogre::Vector3 pos = Toolbox::ConvertDepthToPos(Intrinsics(), Ogre::Vector3(c.u, c.v, c.d));
    EXPECT_NEAR(pos.x, c.camera.x, 1e-3);
    EXPECT_NEAR(pos.y, c.camera.y, 1e-3);
    EXPECT_EQ(pos.z, c.camera.z);
    Toolbox::ConvertPosToTraining(pos);
    EXPECT_NEAR(pos.x, c.training.x, 1e-3);
    EXPECT_EQ(pos.y, c.training.y);
    EXPECT_NEAR(pos.z, c.training.z, 1e-3);
  }
  // Computed in double and rounded once.
  const Ogre::Vector3 pos = Toolbox::ConvertDepthToPos(Intrinsics(), Ogre::Vector3(0, 0, 1000));
  // Exact equality fails if the arithmetic is done in float, which would round at more than one
  // step.
  EXPECT_EQ(pos.x, static_cast<float>(-320.0 * 1000.0 / 583.2829786373293));
}

TEST(Frames, InverseConversionAndProjectionReturnToThePixel) {
  const Ogre::Vector3 camera = Toolbox::ConvertDepthToPos(Intrinsics(), Ogre::Vector3(101, 407, 812));
  Ogre::Vector3 training = camera;
  Toolbox::ConvertPosToTraining(training);
  // Exact, because both conversions only swap and negate coordinates.
  EXPECT_EQ(Toolbox::ConvertTrainingToPos(training), camera);
  cv::Point2f pixel;
  ASSERT_TRUE(Toolbox::ProjectPosToPixel(Intrinsics(), camera, &pixel));
  EXPECT_NEAR(pixel.x, 101, 1e-3);
  EXPECT_NEAR(pixel.y, 407, 1e-3);
  EXPECT_FALSE(Toolbox::ProjectPosToPixel(Intrinsics(), Ogre::Vector3(1, 1, 0), &pixel));
}

TEST(Frames, ScaleToMouseLength) {
  EXPECT_EQ(Toolbox::ScaleToMouseLength(73.88f), static_cast<float>(73.88f * 100.0 / static_cast<double>(73.88f)));
  EXPECT_FLOAT_EQ(Toolbox::ScaleToMouseLength(73.88f), 100.0f);
  EXPECT_EQ(Toolbox::ScaleToMouseLength(0.0f), 0.0f);
}

}  // namespace
