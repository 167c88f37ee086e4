#include "measures/measures_testutil.h"

#include <cmath>

#include "estimation/frames.h"
#include "measures/measures.h"

namespace testing_util {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Per top-view joint (GetTopJoints() order): forward of the tail base, to the
// left, height above the floor (mm).
const float kTemplate[kTopJointNum][3] = {
    {35, 0, 22},  {55, 0, 20}, {65, 0, 16},  {63, 6, 20},  {63, -6, 20}, {15, 0, 21},
    {0, 0, 10},   {-25, 0, 6}, {-50, 0, 4},  {10, 8, 14},  {10, -8, 14}, {80, 0, 10}};
// The body joints the centroid is taken over (the tail's middle and tip aside).
const bool kBody[kTopJointNum] = {true, true, true, true, true, true, true, false, false, true, true, true};

}  // namespace

Measures::Arena TestArena() {
  Measures::Arena arena;
  arena.c = kTestFloorDepth;
  const float h = kTestArenaHalf;
  arena.outline_mm = {{-h, -h}, {h, -h}, {h, h}, {-h, h}};
  arena.width_mm = arena.length_mm = 2 * h;
  arena.centre_mm = {0, 0};
  return arena;
}

cv::Mat TestBackground() {
  cv::Mat depth(480, 640, CV_16UC1);
  for (int r = 0; r < depth.rows; ++r) {
    for (int c = 0; c < depth.cols; ++c) {
      const double x = (c - kIntrinsicMat[2]) * kTestFloorDepth / kIntrinsicMat[0];
      const double y = (r - kIntrinsicMat[5]) * kTestFloorDepth / kIntrinsicMat[4];
      const bool floor = std::abs(x) <= kTestArenaHalf && std::abs(y) <= kTestArenaHalf;
      depth.at<uint16_t>(r, c) = static_cast<uint16_t>(floor ? kTestFloorDepth : kTestFloorDepth - 100);
    }
  }
  return depth;
}

Measures::Silhouette MakeShape(bool rearing) {
  Measures::Silhouette s;
  s.valid = true;
  s.area_mm2 = rearing ? 1800 : 2500;
  s.width_mm = 35;
  s.back_height_mm = rearing ? kTestRearHeight : kTestBackHeight;
  return s;
}

Tracking::TrackedFrame MakeRow(int frame, float x, float y, float heading_deg, float pitch_deg, float likelihood) {
  const double heading = heading_deg * kPi / 180, pitch = pitch_deg * kPi / 180;
  // Where each joint lies along the floor and above it once pitched.
  double fwd[kTopJointNum], left[kTopJointNum], up[kTopJointNum], mean_fwd = 0, mean_left = 0;
  for (int j = 0; j < kTopJointNum; ++j) {
    fwd[j] = kTemplate[j][0] * std::cos(pitch);
    left[j] = kTemplate[j][1];
    up[j] = kTemplate[j][2] + kTemplate[j][0] * std::sin(pitch);
    if (kBody[j]) mean_fwd += fwd[j] / 10, mean_left += left[j] / 10;
  }
  Tracking::TrackedFrame row;
  row.frame = frame;
  row.has_mouse = true;
  row.box = cv::Rect(300, 220, 40, 40);
  const cv::Mat intrinsics(3, 3, CV_64F, const_cast<double*>(kIntrinsicMat));
  for (int j = 0; j < kTopJointNum; ++j) {
    const double f = fwd[j] - mean_fwd, l = left[j] - mean_left;
    // Image axes: X right, Y down; "left" of a mouse facing +X is -Y.
    const double px = x + f * std::cos(heading) + l * std::sin(heading);
    const double py = y + f * std::sin(heading) - l * std::cos(heading);
    Tracking::JointSample& s = row.joints[j];
    s.found = true;
    s.likelihood = likelihood;
    s.camera_mm = cv::Point3f(static_cast<float>(px), static_cast<float>(py), static_cast<float>(kTestFloorDepth - up[j]));
    Toolbox::ProjectPosToPixel(intrinsics, Ogre::Vector3(s.camera_mm.x, s.camera_mm.y, s.camera_mm.z), &s.pixel);
  }
  return row;
}

}  // namespace testing_util
