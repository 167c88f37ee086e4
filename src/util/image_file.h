// Reading image files through OpenCV safely. cv::imread picks a decoder by the
// file's first bytes, and some of the decoders it carries abort the whole
// program on a broken file (the DICOM one asserts). The program's images are
// camera frames and backgrounds, so only the formats such frames come in are
// handed to OpenCV: PNG, TIFF, PNM, BMP and JPEG. Any other file reads as no
// image, which every caller already reports as a file it cannot read. Nor can
// a small file make a decoder allocate gigabytes: the size its header declares
// is checked first (see ReadyForDecoder).
#ifndef MOUSE_POSE_UTIL_IMAGE_FILE_H_
#define MOUSE_POSE_UTIL_IMAGE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

// The first eight bytes of every PNG file.
constexpr uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// True when `head` (a file's first `size` bytes) starts like one of the
// formats above.
bool IsFrameImageFormat(const uint8_t* head, size_t size);

// About twice the pixels of the largest colour frame a depth camera gives
// (1920 x 1080; a depth frame is 640 x 480).
constexpr uint64_t kMaxFramePixels = uint64_t{1} << 22;

// The pixels (width x height) a file of those formats declares in its header,
// before any pixel data: PNG's IHDR, TIFF's first directory, JPEG's first
// start-of-frame, BMP's and PNM's headers. 0 when the header does not say
// (cut short, or a form not read here); the decoder then decides.
uint64_t DeclaredPixels(const uint8_t* head, size_t size);

// Readies a file's bytes for OpenCV's decoder. False for a file whose header
// declares more than kMaxFramePixels (DeclaredPixels): a few kilobytes of
// compressed zeros, or a header alone, can claim gigabytes. A PNG chunk before IEND that claims more bytes than the
// file holds is cut off with the rest of the file: libpng would allocate the
// claimed length before finding the file short (a forged length makes that
// hundreds of megabytes), and now finds it short at once, with the same
// verdict. Other formats are left as they are.
bool ReadyForDecoder(std::vector<uint8_t>* bytes);

// cv::imdecode(*bytes, flags) after ReadyForDecoder, for bytes of the formats
// above; an empty image for anything else, for a refused file, or when the
// decoder fails or throws. *bytes may be shortened.
cv::Mat DecodeFrameImage(std::vector<uint8_t>* bytes, int flags);

// The whole of the regular, non-empty file at path into *bytes (resized to
// fit). False when it cannot be opened or read, or is empty or not a
// regular file.
bool ReadImageBytes(const std::string& path, std::vector<uint8_t>* bytes);

// What cv::imread(path, flags) gives for a file of those formats that
// ReadyForDecoder accepts (read once, decoded from memory through
// DecodeFrameImage); an empty image for any other file, or one that cannot
// be opened, read or decoded.
cv::Mat ReadFrameImage(const std::string& path, int flags);

#endif  // MOUSE_POSE_UTIL_IMAGE_FILE_H_
