// Decoding a recording's PNG frames quickly. Tracking decodes every depth
// frame, and for the review video every colour frame as well; inside
// cv::imread most of that time is zlib's inflate, which ISA-L does two to
// three times faster on a whole buffer. So the two kinds of file a camera
// recording holds (8-bit RGB colour read as BGR, 16-bit grey depth read
// unchanged; not interlaced) are decoded here, and every other file goes to
// OpenCV's decoder as before.
//
// cv::imread stays the reference: for any input the fast path either declines
// or gives the same pixels (png_reader_test, png_fuzzer). A broken file is
// declined and left to OpenCV, whose verdict (an empty image) stands.
#ifndef MOUSE_POSE_CAPTURE_PNG_READER_H_
#define MOUSE_POSE_CAPTURE_PNG_READER_H_

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace Toolbox {

// The PNG in `bytes` decoded as cv::imdecode(bytes, flags) would, for flags
// cv::IMREAD_COLOR with an 8-bit RGB file or cv::IMREAD_UNCHANGED with a
// 16-bit grey one. False (and *image untouched) for any other flags or file,
// or when the file is broken.
bool DecodePngFast(const std::vector<uint8_t>& bytes, int flags, cv::Mat* image);

// The image file at `path` as cv::imread(path, flags) gives it: through
// DecodePngFast where it can, else DecodeFrameImage (OpenCV's decoder, for
// the formats a frame comes in, guarded against forged sizes). Empty when the
// file cannot be read or decoded, whether the decoder says so or throws.
cv::Mat ReadImageFile(const std::string& path, int flags);

// The same into *image. When *image already has the file's size and type its
// own pixels are written, so a view into a larger picture (the review video's
// colour pane) is filled without a copy; otherwise *image is replaced. Whoever
// shares *image's pixels sees them change. False, and *image empty, when the
// file cannot be read or decoded.
bool ReadImageFileInto(const std::string& path, int flags, cv::Mat* image);

}  // namespace Toolbox

#endif  // MOUSE_POSE_CAPTURE_PNG_READER_H_
