/*
 * Measures a recording, picks the file number for a frame slot and turns image files into tightly
 * packed frame bytes. LoadDepth and LoadColor follow the same path: decode, reject an unreadable
 * or wrongly sized image with a message, convert to the stream's format, then let CopyOut mirror
 * and copy. A rejection leaves the output pixels untouched.
 */
#include "replay_frames.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "util/image_file.h"

namespace Replay {
namespace {

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string Describe(const cv::Mat& image) {
  return std::to_string(image.cols) + " x " + std::to_string(image.rows) + ", " +
         std::to_string(image.channels()) + " channel(s) of " +
         std::to_string(8 * image.elemSize1()) + " bits";
}

void CopyOut(const cv::Mat& image, bool mirror, std::vector<uint8_t>* pixels) {
  cv::Mat out;
  if (mirror) {
    cv::flip(image, out, 1);
  } else {
    out = image;
  }
  // The single memcpy below needs rows with no padding between them.
  CV_Assert(out.isContinuous());
  const size_t bytes = out.total() * out.elemSize();
  pixels->resize(bytes);
  std::memcpy(pixels->data(), out.data, bytes);
}

}  // namespace

// Probing stops at the first missing file, so depth files 0, 1, 2 and 4 give 3.
int CountFrames(const Settings& settings, bool with_color) {
  int count = 0;
  while (Exists(FramePath(settings.dir, settings.depth_pattern, count)) &&
         (!with_color || Exists(FramePath(settings.dir, settings.color_pattern, count)))) {
    ++count;
  }
  return count;
}

int FrameNumberAt(int64_t tick, int frame_count, AtEnd at_end) {
  // A frame_count of 0 would divide by zero; with 3 frames, tick 7 wraps to 1.
  if (at_end == AtEnd::kLoop) return static_cast<int>(tick % frame_count);
  // The comparison stays in 64 bits, so a tick beyond int range is clamped before it is narrowed.
  return static_cast<int>(std::min<int64_t>(tick, frame_count - 1));
}

bool LoadDepth(const std::string& path, int pixel_format, bool mirror,
               std::vector<uint8_t>* pixels, std::string* error) {
  cv::Mat depth = ReadFrameImage(path, cv::IMREAD_ANYDEPTH);
  if (depth.empty()) {
    *error = "cannot read depth file " + path;
    return false;
  }
  if (depth.type() != CV_16UC1 || depth.cols != kWidth || depth.rows != kHeight) {
    *error = "depth file " + path + " is " + Describe(depth) +
             ", expected 640 x 480, 1 channel of 16 bits";
    return false;
  }
  // 6553 mm becomes 65530, while 6554 mm would be 65540 and is clamped to 65535.
  if (pixel_format == 101) depth.convertTo(depth, CV_16U, 10.0);  // 100 um units, saturated
  CopyOut(depth, mirror, pixels);
  return true;
}

bool LoadColor(const std::string& path, int pixel_format, bool mirror, std::vector<uint8_t>* pixels,
               std::string* error) {
  cv::Mat color = ReadFrameImage(path, cv::IMREAD_COLOR);
  if (color.empty()) {
    *error = "cannot read colour file " + path;
    return false;
  }
  if (color.cols != kWidth || color.rows != kHeight) {
    *error = "colour file " + path + " is " + Describe(color) + ", expected 640 x 480";
    return false;
  }
  cv::cvtColor(color, color, pixel_format == 202 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGR2RGB);
  CopyOut(color, mirror, pixels);
  return true;
}

}  // namespace Replay
