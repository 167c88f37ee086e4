#include "util/image_file.h"

#include <cstdio>
#include <cstring>

#include <opencv2/imgcodecs.hpp>

namespace {

bool StartsWith(const uint8_t* head, size_t size, const char* magic, size_t length) {
  return size >= length && std::memcmp(head, magic, length) == 0;
}

}  // namespace

bool IsFrameImageFormat(const uint8_t* head, size_t size) {
  const bool png = size >= sizeof(kPngSignature) && std::memcmp(head, kPngSignature, sizeof(kPngSignature)) == 0;
  const bool tiff = StartsWith(head, size, "II*\0", 4) || StartsWith(head, size, "MM\0*", 4);
  const bool jpeg = StartsWith(head, size, "\xff\xd8\xff", 3);
  const bool bmp = StartsWith(head, size, "BM", 2);
  const bool pnm = size >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6';
  return png || tiff || jpeg || bmp || pnm;
}

cv::Mat ReadFrameImage(const std::string& path, int flags) {
  uint8_t head[8];
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return cv::Mat();
  const size_t size = std::fread(head, 1, sizeof(head), file);
  std::fclose(file);
  if (!IsFrameImageFormat(head, size)) return cv::Mat();
  try {
    return cv::imread(path, flags);
  } catch (const cv::Exception&) {
    return cv::Mat();
  }
}
