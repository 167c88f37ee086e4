/*
 * Checks projection, back-projection and border padding against values worked out by hand and
 * against each other. Identity matrices isolate the mapping between pixels, fractions and
 * normalised device coordinates, and a perspective camera then tests the full round trip. The
 * depth-image form is compared with the plain form given the same fractions and depth. Padding is
 * checked on tiny matrices written out in full, including views, reused destinations and in-place
 * calls. Death tests cover the inputs that must stop the process.
 */
#include "toolbox/geometry.h"

#include <cmath>

#include <OgreQuaternion.h>
#include <gtest/gtest.h>

#include "util/check.h"
#include "util/config.h"

namespace {

// Only binds a reference, so it does not matter whether Ogre's constant has been initialised yet;
// its value is read when the tests run.
const Ogre::Matrix4& I = Ogre::Matrix4::IDENTITY;

// With the default tolerance of 0 the components must be equal, and a NaN fails in any case.
void ExpectVector(const Ogre::Vector4& actual, const Ogre::Vector4& expected, float tolerance = 0) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

// An OpenGL-style perspective projection with the configured near and far planes.
Ogre::Matrix4 Perspective(float fovy_deg, float aspect) {
  // Maps view z = -n to -1 and z = -f to +1. The last row makes w = -z, the distance along the
  // viewing axis.
  const float n = Config()->camera_near, f = Config()->camera_far;
  // Degrees times pi / 360 is half the angle in radians; for 45 degrees, t = 1 / tan(22.5
  // degrees), about 2.414.
  const float t = 1.0f / std::tan(fovy_deg * static_cast<float>(M_PI) / 360.0f);
  return Ogre::Matrix4(t / aspect, 0, 0, 0,
                       0, t, 0, 0,
                       0, 0, (f + n) / (n - f), 2 * f * n / (n - f),
                       0, 0, -1, 0);
}

TEST(GeometryTest, WorldToScreenWithIdentityMatrices) {
  struct Case {
    Ogre::Vector4 world, screen;
  };
  // The device range -1..1 maps to the whole image, with y flipped. In the last case x = (0.25 +
  // 0.5) * 640 = 480 and y = (1 - (-0.25 + 0.5)) * 480 = 360.
  const Case cases[] = {
      {{0, 0, 0.5f, 1}, {320, 240, 0.5f, 1}},
      {{1, 1, 0, 1}, {640, 0, 0, 1}},
      {{-1, -1, 0, 1}, {0, 480, 0, 1}},
      {{0.5f, -0.5f, -1, 7}, {480, 360, -1, 1}},  // any w of the caller becomes 1
  };
  for (const Case& c : cases) {
    Ogre::Vector4 world = c.world, screen;
    Toolbox::WorldToScreen(I, I, world, screen, 640, 480);
    ExpectVector(screen, c.screen);
    EXPECT_EQ(world.w, 1.0f);
  }
}

TEST(GeometryTest, ScreenToWorldWithIdentityMatrices) {
  const float n = Config()->camera_near, f = Config()->camera_far;
  struct Case {
    Ogre::Vector4 screen, world;
  };
  // Depth n maps to -1 and depth f to +1, but not linearly in between. Screen y runs from the top,
  // so y = 0 gives +1.
  const Case cases[] = {
      {{0.5f, 0.5f, n, 1}, {0, 0, -1, 1}},
      {{0.5f, 0.5f, f, 1}, {0, 0, 1, 1}},
      {{0, 0, 2 * n, 1}, {-1, 1, n / (f - n), 1}},  // 2 (f - f / 2) / (f - n) - 1
      {{1, 1, n, 1}, {1, -1, -1, 1}},
  };
  for (const Case& c : cases) {
    Ogre::Vector4 screen = c.screen, world;
    Toolbox::ScreenToWorld(I, I, screen, world);
    ExpectVector(world, c.world, 1e-6f);
    ExpectVector(screen, world, 0);  // identity: screen is left holding the same ndc
  }
}

TEST(GeometryTest, ScreenToWorldUndoesAPerspectiveView) {
  Ogre::Matrix4 view;
  view.makeInverseTransform(Ogre::Vector3(30, -40, 900), Ogre::Vector3::UNIT_SCALE,
                            Ogre::Quaternion(Ogre::Degree(20), Ogre::Vector3(1, 1, 0).normalisedCopy()));
  const Ogre::Matrix4 proj = Perspective(45, 640.0f / 480.0f);
  // All three points lie near the origin, in front of the camera, which stands about 900 units
  // away.
  const Ogre::Vector4 points[] = {{0, 0, 0, 1}, {25, 10, -30, 1}, {-60, 80, 120, 1}};
  for (const Ogre::Vector4& point : points) {
    Ogre::Vector4 world = point, screen;
    Toolbox::WorldToScreen(view, proj, world, screen, 640, 480);
    // Back: pixel fractions and the depth along the camera axis.
    const float depth = -(view * point).z;
    // WorldToScreen returns pixels but ScreenToWorld takes fractions, hence the divisions: pixel
    // 320 of 640 becomes 0.5. The depth is negated because the camera looks along its negative z
    // axis.
    Ogre::Vector4 back(screen.x / 640, screen.y / 480, depth, 1), found;
    Toolbox::ScreenToWorld(view.inverse(), proj.inverse(), back, found);
    // The tolerance allows for single-precision rounding through two inverted matrices and the
    // nonlinear depth mapping.
    ExpectVector(found, point, 0.05f);
    EXPECT_NEAR(back.z, screen.z, 1e-5f);  // left holding the normalised device depth
  }
}

TEST(GeometryDeathTest, ZeroHomogeneousWStops) {
  // The screen depth is 100, not 0, because ScreenToWorld divides by it before it reaches the
  // check on w.
  Ogre::Vector4 world(1, 2, 3, 1), screen(0.5f, 0.5f, 100, 1), out;
  EXPECT_EXIT(Toolbox::WorldToScreen(I, Ogre::Matrix4::ZERO, world, out, 640, 480),
              ::testing::ExitedWithCode(Utility::kCheckFailStatus), "fScalar != 0.0.*WorldToScreen");
  EXPECT_EXIT(Toolbox::ScreenToWorld(I, Ogre::Matrix4::ZERO, screen, out),
              ::testing::ExitedWithCode(Utility::kCheckFailStatus), "fScalar != 0.0.*ScreenToWorld");
}

TEST(GeometryTest, DepthImageFormReadsThePixelAndPassesFractionsOn) {
  cv::Mat depth(480, 640, CV_16UC1, cv::Scalar(0));
  depth.at<uint16_t>(240, 320) = 1234;
  depth.at<uint16_t>(320, 240) = 4321;  // transposed: must not be read
  IplImage ipl = cvIplImage(depth);
  // The column and row truncate to 320 and 240, while the fractions keep the full 320.7 and 240.2.
  // The w of 5 must be replaced by 1.
  Ogre::Vector4 pixel(320.7f, 240.2f, 0, 5), world;
  Toolbox::ScreenToWorld(&ipl, I, I, pixel, world);
  Ogre::Vector4 screen(320.7f / 640, 240.2f / 480, 1234, 1), expected;
  Toolbox::ScreenToWorld(I, I, screen, expected);
  ExpectVector(world, expected);
  ExpectVector(pixel, screen);
}

TEST(GeometryTest, DepthImageFormFollowsPaddedRows) {
  // 5 columns of 16 bits: IplImage rows are padded to 12 bytes.
  IplImage* ipl = cvCreateImage(cvSize(5, 3), IPL_DEPTH_16U, 1);
  ASSERT_EQ(ipl->widthStep, 12);
  cvSet(ipl, cvScalar(100));
  // Row 2, column 4 lies at byte 2 * 12 + 8 = 32. Code that assumed packed 10-byte rows would read
  // byte 28, which is column 2 of that row and holds 100.
  reinterpret_cast<uint16_t*>(ipl->imageData + 2 * ipl->widthStep)[4] = 777;
  Ogre::Vector4 pixel(4, 2, 0, 1), world;
  Toolbox::ScreenToWorld(ipl, I, I, pixel, world);
  Ogre::Vector4 screen(4.0f / 5, 2.0f / 3, 777, 1), expected;
  Toolbox::ScreenToWorld(I, I, screen, expected);
  ExpectVector(world, expected);
  cvReleaseImage(&ipl);
}

TEST(GeometryDeathTest, DepthImageFormRejectsPixelsOutsideAndOtherImages) {
  cv::Mat depth(4, 6, CV_16UC1, cv::Scalar(500));
  IplImage ipl = cvIplImage(depth);
  // The first column and row past the end, -1 as the excluded lower limit, a NaN, which fails
  // every comparison, and a value too large for an int.
  const Ogre::Vector4 outside[] = {{6, 0, 0, 1}, {0, 4, 0, 1}, {-1, 0, 0, 1}, {0, NAN, 0, 1}, {1e30f, 0, 0, 1}};
  for (const Ogre::Vector4& p : outside) {
    Ogre::Vector4 pixel = p, world;
    EXPECT_EXIT(Toolbox::ScreenToWorld(&ipl, I, I, pixel, world),
                ::testing::ExitedWithCode(Utility::kCheckFailStatus), "lies outside the 6 x 4 depth image");
  }
  // Truncation gives column 5 and row 3.
  Ogre::Vector4 edge(5.9f, 3.9f, 0, 1), world;  // the last pixel is inside
  Toolbox::ScreenToWorld(&ipl, I, I, edge, world);
  Ogre::Vector4 screen(5.9f / 6, 3.9f / 4, 500, 1), expected;
  Toolbox::ScreenToWorld(I, I, screen, expected);
  ExpectVector(world, expected);

  cv::Mat colour(4, 6, CV_8UC3);
  IplImage colour_ipl = cvIplImage(colour);
  // This pixel lies inside the image, so only the format check can stop the call.
  Ogre::Vector4 pixel(1, 1, 0, 1);
  EXPECT_EXIT(Toolbox::ScreenToWorld(&colour_ipl, I, I, pixel, world),
              ::testing::ExitedWithCode(Utility::kCheckFailStatus), "must be 16-bit single-channel");
}

// Builds a matrix from values in row order; their number must be a multiple of `rows`, as in 4
// values and 2 rows for a 2 x 2 matrix. The data is copied because the vector is a temporary.
cv::Mat Mat16(int rows, std::initializer_list<uint16_t> values) {
  return cv::Mat(std::vector<uint16_t>(values), true).reshape(1, rows).clone();
}

// Returns the number of differing elements, or -1 for another size or type. That keeps a mismatch
// from counting as equal and spares the comparison operands it cannot handle.
int Differences(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return -1;
  return cv::countNonZero(a != b);
}

TEST(GeometryTest, CopyMakeBorderRepeatsTheEdges) {
  const cv::Mat src = Mat16(2, {1, 2, 3, 4});
  cv::Mat dst;
  Toolbox::CopyMakeBorder(src, dst, 1, 0, 0, 2);
  // The extra row on top repeats 1 2, and the two columns on the right repeat 2 and 4. Unequal
  // borders would expose swapped sides.
  EXPECT_EQ(Differences(dst, Mat16(3, {1, 2, 2, 2, 1, 2, 2, 2, 3, 4, 4, 4})), 0);
  Toolbox::CopyMakeBorder(src, dst, 0, 0, 0, 0);
  EXPECT_EQ(Differences(dst, src), 0);
  EXPECT_NE(dst.data, src.data);  // a copy, not a view
  Toolbox::CopyMakeBorder(src, dst, 1, 1, 1, 1);
  EXPECT_EQ(Differences(dst, Mat16(4, {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4})), 0);
}

TEST(GeometryTest, CopyMakeBorderOfAViewRepeatsOnlyItsOwnEdges) {
  cv::Mat big(5, 5, CV_16UC1, cv::Scalar(9));
  cv::Mat view = big(cv::Rect(1, 1, 2, 2));
  // The view already has the right size and type, so copyTo writes into `big`, leaving a ring of
  // 9s around it. Without BORDER_ISOLATED, OpenCV would take those 9s as the border.
  Mat16(2, {1, 2, 3, 4}).copyTo(view);
  cv::Mat dst;
  Toolbox::CopyMakeBorder(view, dst, 1, 0, 0, 2);
  EXPECT_EQ(Differences(dst, Mat16(3, {1, 2, 2, 2, 1, 2, 2, 2, 3, 4, 4, 4})), 0);
}

TEST(GeometryTest, CopyMakeBorderReusesAFittingDestination) {
  const cv::Mat src = Mat16(2, {1, 2, 3, 4});
  cv::Mat dst(3, 4, CV_16UC1, cv::Scalar(0));
  const uchar* data = dst.data;
  Toolbox::CopyMakeBorder(src, dst, 1, 0, 0, 2);
  EXPECT_EQ(dst.data, data);
  // A padded view of a larger image is written through its row step.
  cv::Mat canvas(6, 8, CV_16UC1, cv::Scalar(0));
  // Rows of the window are 8 bytes long but start 16 bytes apart, so writing them as one packed
  // block would spill into the canvas.
  cv::Mat window = canvas(cv::Rect(2, 1, 4, 3));
  Toolbox::CopyMakeBorder(src, window, 1, 0, 0, 2);
  EXPECT_EQ(Differences(window, Mat16(3, {1, 2, 2, 2, 1, 2, 2, 2, 3, 4, 4, 4})), 0);
  // The canvas began as zeros and its values are unsigned, so any non-zero stray write would raise
  // its sum above that of the window.
  EXPECT_EQ(cv::sum(canvas)[0], cv::sum(window)[0]);  // nothing outside the view
  // In place: the source is read before it is replaced.
  cv::Mat same = src.clone();
  // The result is larger than the source, so `same` ends up with a new 3 x 4 buffer.
  Toolbox::CopyMakeBorder(same, same, 1, 0, 0, 2);
  EXPECT_EQ(Differences(same, Mat16(3, {1, 2, 2, 2, 1, 2, 2, 2, 3, 4, 4, 4})), 0);
}

TEST(GeometryDeathTest, CopyMakeBorderRejectsOtherImages) {
  cv::Mat dst;
  const int code = Utility::kCheckFailStatus;
  EXPECT_EXIT(Toolbox::CopyMakeBorder(cv::Mat(2, 2, CV_8UC1), dst, 1, 1, 1, 1),
              ::testing::ExitedWithCode(code), "CV_16UC1.*it is CV_8UC1");
  EXPECT_EXIT(Toolbox::CopyMakeBorder(cv::Mat(), dst, 1, 1, 1, 1), ::testing::ExitedWithCode(code),
              "non-empty");
  // The type is right and the image is not empty, so only the border check can stop this call.
  EXPECT_EXIT(Toolbox::CopyMakeBorder(cv::Mat(2, 2, CV_16UC1), dst, 0, -1, 0, 0),
              ::testing::ExitedWithCode(code), "must not be negative");
}

}  // namespace
