#include "toolbox/geometry.h"

#include <cassert>
#include <cstdint>

#include "util/check.h"
#include "util/config.h"
#include "util/utility.h"

namespace Toolbox {

namespace {

// Homogeneous division as Ogre::Vector4 / float does it: all four components
// times 1 / w. The caller has checked that w is not 0.
void DivideByW(Ogre::Vector4& v) {
  const float inverse = 1.0f / v.w;
  v.x *= inverse;
  v.y *= inverse;
  v.z *= inverse;
  v.w *= inverse;
}

}  // namespace

void WorldToScreen(const Ogre::Matrix4& view, const Ogre::Matrix4& proj, Ogre::Vector4& world,
                   Ogre::Vector4& screen, int width, int height) {
  world.w = 1.0f;
  screen = proj * view * world;
  const float fScalar = screen.w;
  CHECK_COND_MSG(fScalar != 0.0, "the projected point has w = 0 (world %g, %g, %g)", world.x,
                 world.y, world.z);
  DivideByW(screen);
  screen.x = static_cast<float>((static_cast<double>(screen.x * 0.5f) + 0.5) * width);
  screen.y = static_cast<float>((1.0 - (static_cast<double>(screen.y * 0.5f) + 0.5)) * height);
}

void ScreenToWorld(const Ogre::Matrix4& first, const Ogre::Matrix4& second, Ogre::Vector4& screen,
                   Ogre::Vector4& world) {
  const float near = Config()->camera_near;
  const float far = Config()->camera_far;
  const float d = screen.z;
  screen.x = static_cast<float>((static_cast<double>(screen.x) - 0.5) * 2.0);
  screen.z = 2.0f * (far - (near * far) / d) / (far - near) - 1.0f;
  screen.y = static_cast<float>((static_cast<double>(1.0f - screen.y) - 0.5) * 2.0);
  world = first * second * screen;
  const float fScalar = world.w;
  CHECK_COND_MSG(fScalar != 0.0, "the back-projected point has w = 0 (screen %g, %g, %g)",
                 screen.x, screen.y, screen.z);
  DivideByW(world);
}

void ScreenToWorld(IplImage* depth, const Ogre::Matrix4& first, const Ogre::Matrix4& second,
                   Ogre::Vector4& pixel, Ogre::Vector4& world) {
  assert(depth != nullptr);
  CHECK_COND_MSG(depth->depth == IPL_DEPTH_16U && depth->nChannels == 1,
                 "depth image must be 16-bit single-channel, it has depth %d and %d channels",
                 depth->depth, depth->nChannels);
  const int width = depth->width;
  const int height = depth->height;
  // Truncation toward zero, as an int conversion does; checked as float so a
  // huge or NaN coordinate cannot overflow the conversion.
  const bool inside = pixel.x > -1.0f && pixel.x < width && pixel.y > -1.0f && pixel.y < height;
  CHECK_COND_MSG(inside, "pixel (%g, %g) lies outside the %d x %d depth image", pixel.x, pixel.y,
                 width, height);
  const int row = static_cast<int>(pixel.y);
  const int col = static_cast<int>(pixel.x);
  // Rows are addressed through widthStep: an odd-width 16-bit IplImage pads its rows.
  const auto* line = reinterpret_cast<const uint16_t*>(depth->imageData + static_cast<size_t>(row) * depth->widthStep);
  pixel.w = 1.0f;
  pixel.x = pixel.x / width;
  pixel.y = pixel.y / height;
  pixel.z = line[col];
  ScreenToWorld(first, second, pixel, world);
}

void CopyMakeBorder(const cv::Mat& src, cv::Mat& dst, int top, int bottom, int left, int right) {
  CHECK_COND_MSG(src.type() == CV_16UC1 && !src.empty(),
                 "source image must be a non-empty CV_16UC1 image, it is %s (%d x %d)",
                 Utility::GetMatType(src).c_str(), src.rows, src.cols);
  CHECK_COND_MSG(top >= 0 && bottom >= 0 && left >= 0 && right >= 0,
                 "borders must not be negative: top %d, bottom %d, left %d, right %d", top, bottom,
                 left, right);
  // BORDER_ISOLATED: a source that is a view into a larger image repeats its
  // own edges, never the pixels of the image around it.
  // Padding in place (dst is src, or a view that holds it) would overwrite the
  // source while it is read: work from a copy then.
  const bool overlap = !dst.empty() && src.datastart < dst.dataend && dst.datastart < src.dataend;
  if (overlap) {
    const cv::Mat copy = src.clone();
    cv::copyMakeBorder(copy, dst, top, bottom, left, right, cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
  } else {
    cv::copyMakeBorder(src, dst, top, bottom, left, right, cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
  }
}

}  // namespace Toolbox
