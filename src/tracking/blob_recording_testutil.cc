/*
 * Draws synthetic depth images and writes them as numbered pairs of PNG files. WriteBlobRecording
 * works out a path and passes it to WriteBlobFrames, which calls BlobDepth for each frame with a
 * disc; a test can also supply its own frames there.
 */
#include "tracking/blob_recording_testutil.h"

#include <filesystem>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "util/utility.h"

namespace testing_util {

cv::Mat BlobDepth(const BlobFrame& frame) {
  cv::Mat depth(480, 640, CV_16UC1, cv::Scalar(kFloorDepth));
  if (!frame.has_mouse) return depth;
  cv::circle(depth, frame.centre, frame.radius, cv::Scalar(kBlobDepth), cv::FILLED, cv::LINE_8);
  // With centre column 120 and radius 16 the disc ends at column 136 and the tail starts at 137.
  // It is clipped to the image because OpenCV rejects a region that reaches outside the matrix.
  const cv::Rect tail(frame.centre.x + frame.radius + 1, frame.centre.y, frame.tail, 2);
  depth(tail & cv::Rect(0, 0, depth.cols, depth.rows)).setTo(kBlobDepth);
  return depth;
}

std::vector<BlobFrame> WriteBlobRecording(const std::string& dir, int frames) {
  std::vector<BlobFrame> truth(frames);
  for (int n = 0; n < frames; ++n) {
    const int k = n - 100;
    truth[n].has_mouse = k >= 0 && n % 10 != 7;
    // Frame 150 has k = 50 and centre (470, 310). From frame 100 on, x stays in 120..519 and y in
    // 160..319, so the disc is never cut off; at k = 58 x jumps back from 519 to 126. Empty frames
    // get a centre too, so has_mouse must be checked first.
    truth[n].centre = cv::Point(120 + (k * 7) % 400, 160 + (k * 3) % 160);
  }
  WriteBlobFrames(dir, truth);
  return truth;
}

void WriteBlobFrames(const std::string& dir, const std::vector<BlobFrame>& truth) {
  std::filesystem::create_directories(dir);
  const int frames = static_cast<int>(truth.size());
  // The empty floor and the colour image are encoded once and copied.
  const std::vector<int> fast = {cv::IMWRITE_PNG_COMPRESSION, 1};
  const std::string empty_path = dir + "/depth_empty.tmp.png";
  const std::string color_path = dir + "/color.tmp.png";
  cv::imwrite(empty_path, BlobDepth(BlobFrame()), fast);
  cv::imwrite(color_path, cv::Mat(480, 640, CV_8UC3, cv::Scalar(40, 90, 60)), fast);
  const auto overwrite = std::filesystem::copy_options::overwrite_existing;
  for (int n = 0; n < frames; ++n) {
    const BlobFrame& f = truth[n];
    const std::string depth_path = dir + "/" + Utility::AddToStr("depth_%05d.png", n);
    if (f.has_mouse) {
      cv::imwrite(depth_path, BlobDepth(f), fast);
    } else {
      std::filesystem::copy_file(empty_path, depth_path, overwrite);
    }
    std::filesystem::copy_file(color_path, dir + "/" + Utility::AddToStr("color_%05d.png", n), overwrite);
  }
  std::filesystem::remove(empty_path);
  std::filesystem::remove(color_path);
}

}  // namespace testing_util
