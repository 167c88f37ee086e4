// Test support: a generated recording of a disc-shaped "mouse" moving over a
// flat cage floor, in the live program's file naming, with the disc's centre
// as ground truth.
#ifndef MOUSE_POSE_TRACKING_BLOB_RECORDING_TESTUTIL_H_
#define MOUSE_POSE_TRACKING_BLOB_RECORDING_TESTUTIL_H_

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace testing_util {

constexpr int kFloorDepth = 850;  // mm
constexpr int kBlobDepth = 800;   // mm, the disc's flat top
constexpr int kBlobRadius = 16;   // pixels: about 700 pixels, a region the extraction keeps

struct BlobFrame {
  bool has_mouse = false;
  cv::Point centre;  // pixel column, row of the disc's centre
  int radius = kBlobRadius;
  int tail = 0;  // length (pixels) of a 2-pixel-wide tail from the disc's right edge
};

// Writes `frames` depth and colour files into dir (created if needed): frames
// 0..99 show the empty floor, later frames the disc moving along a path,
// except every frame whose number n has n % 10 == 7, which is empty. Returns
// the ground truth of every frame.
std::vector<BlobFrame> WriteBlobRecording(const std::string& dir, int frames);

// Writes the given frames (depth and colour files) into dir.
void WriteBlobFrames(const std::string& dir, const std::vector<BlobFrame>& frames);

// The depth image of one frame.
cv::Mat BlobDepth(const BlobFrame& frame);

}  // namespace testing_util

#endif  // MOUSE_POSE_TRACKING_BLOB_RECORDING_TESTUTIL_H_
