// Reading and writing the numbered frame pairs of a capture directory: one
// 16-bit depth image and one colour image per frame, named by the configured
// patterns.
#ifndef MOUSE_POSE_CAPTURE_FRAME_FILES_H_
#define MOUSE_POSE_CAPTURE_FRAME_FILES_H_

#include <string>

#include <opencv2/core.hpp>

namespace Toolbox {

// The size every depth frame must have.
constexpr int kFrameRows = 480;
constexpr int kFrameCols = 640;

// Reads pair `index` of the configured capture directory, printing
// "Opening: <path>" before each file. Returns the path of the first file that
// is missing or unreadable (the end of the recording) and leaves the outputs
// alone then; returns "" when both were read. A depth file that is not 16-bit
// single-channel 640 x 480 is a checked condition naming the file.
std::string ReadCapturePair(int index, cv::Mat* depth, cv::Mat* color);

// Writes the given images as pair `index` into dir (created if missing),
// colour first, printing "Writing: <path>" for each. A null or empty image is
// skipped. Write failures are not reported.
void WriteCapturePair(const std::string& dir, int index, const cv::Mat* depth, const cv::Mat* color);

}  // namespace Toolbox

#endif  // MOUSE_POSE_CAPTURE_FRAME_FILES_H_
