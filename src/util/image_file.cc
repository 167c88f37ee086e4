#include "util/image_file.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include <opencv2/imgcodecs.hpp>

namespace {

bool StartsWith(const uint8_t* head, size_t size, const char* magic, size_t length) {
  return size >= length && std::memcmp(head, magic, length) == 0;
}

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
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

bool ReadyForDecoder(std::vector<uint8_t>* bytes) {
  constexpr size_t kIhdrEnd = sizeof(kPngSignature) + 16;  // length, type, width, height
  if (bytes->size() < kIhdrEnd || std::memcmp(bytes->data(), kPngSignature, sizeof(kPngSignature)) != 0) return true;
  const uint8_t* ihdr = bytes->data() + sizeof(kPngSignature);
  if (std::memcmp(ihdr + 4, "IHDR", 4) == 0 &&
      uint64_t{BigEndian32(ihdr + 8)} * BigEndian32(ihdr + 12) > kMaxFramePixels) {
    return false;
  }
  for (size_t pos = sizeof(kPngSignature); bytes->size() - pos >= 12;) {
    const size_t length = BigEndian32(bytes->data() + pos);
    if (length > bytes->size() - pos - 12) {
      bytes->resize(pos);
      break;
    }
    if (std::memcmp(bytes->data() + pos + 4, "IEND", 4) == 0) break;  // libpng reads no further
    pos += 12 + length;
  }
  return true;
}

cv::Mat DecodeFrameImage(std::vector<uint8_t>* bytes, int flags) {
  if (!IsFrameImageFormat(bytes->data(), bytes->size()) || !ReadyForDecoder(bytes)) return cv::Mat();
  try {
    return cv::imdecode(*bytes, flags);
  } catch (const cv::Exception&) {
    return cv::Mat();
  }
}

bool ReadImageBytes(const std::string& path, std::vector<uint8_t>* bytes) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  struct stat st;
  bool read = fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  if (read) {
    bytes->resize(static_cast<size_t>(st.st_size));
    read = std::fread(bytes->data(), 1, bytes->size(), file) == bytes->size();
  }
  std::fclose(file);
  return read;
}

cv::Mat ReadFrameImage(const std::string& path, int flags) {
  std::vector<uint8_t> bytes;
  if (!ReadImageBytes(path, &bytes)) return cv::Mat();
  return DecodeFrameImage(&bytes, flags);
}
