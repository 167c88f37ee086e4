// Reading image files through OpenCV safely. cv::imread picks a decoder by the
// file's first bytes, and some of the decoders it carries abort the whole
// program on a broken file (the DICOM one asserts). The program's images are
// camera frames and backgrounds, so only the formats such frames come in are
// handed to OpenCV: PNG, TIFF, PNM, BMP and JPEG. Any other file reads as no
// image, which every caller already reports as a file it cannot read.
#ifndef MOUSE_POSE_UTIL_IMAGE_FILE_H_
#define MOUSE_POSE_UTIL_IMAGE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

// The first eight bytes of every PNG file.
constexpr uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// True when `head` (a file's first `size` bytes) starts like one of the
// formats above.
bool IsFrameImageFormat(const uint8_t* head, size_t size);

// cv::imread(path, flags) for a file of those formats; an empty image for any
// other file, or one that cannot be opened or decoded (a decoder's exception
// included).
cv::Mat ReadFrameImage(const std::string& path, int flags);

#endif  // MOUSE_POSE_UTIL_IMAGE_FILE_H_
