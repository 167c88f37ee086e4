/*
 * Screens a file's bytes by signature and declared size before OpenCV decodes them. ReadFrameImage
 * loads the file, and DecodeFrameImage passes the bytes through IsFrameImageFormat and
 * ReadyForDecoder; a refusal or an OpenCV exception becomes an empty image. DeclaredPixels uses
 * FormatOf to choose a header parser. A parser that cannot establish a size returns 0, which
 * passes the limit and leaves the verdict to the decoder. Input may be cut at any byte, so the
 * parsers compare offsets with the size before reading.
 */
#include "util/image_file.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <opencv2/imgcodecs.hpp>

namespace {

// The length is passed explicitly because TIFF's marks contain a zero byte, where strlen would
// stop.
bool StartsWith(const uint8_t* head, size_t size, const char* magic, size_t length) {
  return size >= length && std::memcmp(head, magic, length) == 0;
}

uint32_t BigEndian32(const uint8_t* p) {
  // Each byte is widened before the shift; as a plain int, a byte of 0x80 or more shifted by 24
  // would overflow.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint32_t LittleEndian32(const uint8_t* p) {
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

// The caller guarantees two readable bytes. Bytes 02 80 give 640 big-endian and 32770
// little-endian.
uint16_t Read16(const uint8_t* p, bool big_endian) {
  return static_cast<uint16_t>(big_endian ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
}

uint32_t Read32(const uint8_t* p, bool big_endian) { return big_endian ? BigEndian32(p) : LittleEndian32(p); }

// Zero is under the limit, so ReadyForDecoder lets an unknown size through.
constexpr uint64_t kUnknownSize = 0;
// A size a decoder cannot be given (a field too large to hold).
constexpr uint64_t kHugeSize = ~uint64_t{0};

uint64_t PngPixels(const uint8_t* b, size_t n) {
  constexpr size_t kIhdrEnd = sizeof(kPngSignature) + 16;  // length, type, width, height
  const uint8_t* ihdr = b + sizeof(kPngSignature);
  if (n < kIhdrEnd || std::memcmp(ihdr + 4, "IHDR", 4) != 0) return kUnknownSize;
  // The first factor is widened to 64 bits, where the product of two 32-bit values cannot
  // overflow.
  return uint64_t{BigEndian32(ihdr + 8)} * BigEndian32(ihdr + 12);
}

// BITMAPINFOHEADER and its successors: signed 32-bit width and height (a
// negative height is a top-down image); the old OS/2 header: 16-bit sizes.
uint64_t BmpPixels(const uint8_t* b, size_t n) {
  // The height field of the newer header ends at byte 26 (22 + 4).
  if (n < 26) return kUnknownSize;
  // The header's own size is stored at byte 14, and 12 marks the OS/2 form.
  if (LittleEndian32(b + 14) == 12) return uint64_t{Read16(b + 18, false)} * Read16(b + 20, false);
  // The cast to int32_t restores the sign and 64 bits leave room for the absolute value of -2^31.
  // Height bytes 20 fe ff ff are -480 and count as 480.
  const int64_t width = static_cast<int32_t>(LittleEndian32(b + 18));
  const int64_t height = static_cast<int32_t>(LittleEndian32(b + 22));
  return static_cast<uint64_t>(std::llabs(width)) * static_cast<uint64_t>(std::llabs(height));
}

// "P5 # comment\n 640 480 ...": the first two numbers after the magic.
uint64_t PnmPixels(const uint8_t* b, size_t n) {
  uint64_t dims[2] = {0, 0};
  size_t pos = 2;
  for (uint64_t& dim : dims) {
    // Blanks and comments may alternate in any order. A comment stops at its line end, which the
    // next turn skips as a blank.
    while (pos < n && (std::isspace(b[pos]) || b[pos] == '#')) {
      if (b[pos] == '#') {
        while (pos < n && b[pos] != '\n' && b[pos] != '\r') ++pos;
      } else {
        ++pos;
      }
    }
    if (pos >= n || !std::isdigit(b[pos])) return kUnknownSize;
    for (; pos < n && std::isdigit(b[pos]); ++pos) {
      dim = dim * 10 + (b[pos] - '0');
      // Testing after every digit keeps dim at or below 2^22 before the next multiplication, so a
      // number of any length cannot wrap, and the final product is at most 2^44.
      if (dim > kMaxFramePixels) return kHugeSize;
    }
  }
  return dims[0] * dims[1];
}

// The first start-of-frame segment's height and width, found by walking the
// segments before the scan.
uint64_t JpegPixels(const uint8_t* b, size_t n) {
  // Starts after the two-byte start-of-image marker; each step needs four bytes, for a marker and
  // its length.
  for (size_t pos = 2; pos + 4 <= n;) {
    if (b[pos] != 0xff) return kUnknownSize;
    const uint8_t marker = b[pos + 1];
    if (marker == 0xff) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {  // no length
      pos += 2;
      continue;
    }
    if (marker == 0xda || marker == 0xd9) return kUnknownSize;  // the scan, or the end, before any frame
    const size_t length = Read16(b + pos + 2, true);
    // c4, c8 and cc lie inside the start-of-frame range but do not begin a frame.
    const bool start_of_frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (start_of_frame) {
      if (pos + 9 > n) return kUnknownSize;
      // After the marker and length comes one precision byte, then height at 5 and width at 7.
      return uint64_t{Read16(b + pos + 5, true)} * Read16(b + pos + 7, true);
    }
    // The length counts its own two bytes but not the marker: a segment at 2 with length 16 leads
    // to 20. Even a length of 0 advances by two, so the walk ends.
    pos += 2 + length;
  }
  return kUnknownSize;
}

// ImageWidth (256) and ImageLength (257) of the first directory.
uint64_t TiffPixels(const uint8_t* b, size_t n) {
  if (n < 8) return kUnknownSize;
  const bool big_endian = b[0] == 'M';
  // Held in 64 bits so that adding to an offset near 2^32 cannot wrap past the bounds check.
  const uint64_t directory = Read32(b + 4, big_endian);
  if (directory + 2 > n) return kUnknownSize;
  const size_t entries = Read16(b + directory, big_endian);
  uint64_t width = 0, height = 0;
  // The entry count comes from the file, so the loop also stops at the last 12-byte entry that
  // fits.
  for (size_t i = 0; i < entries && directory + 2 + 12 * (i + 1) <= n; ++i) {
    const uint8_t* entry = b + directory + 2 + 12 * i;
    const uint16_t tag = Read16(entry, big_endian), type = Read16(entry + 2, big_endian);
    // Type 3 is a 16-bit value in the first two of the four value bytes. Read as 32 bits, a
    // big-endian 640 would become 41943040.
    const uint64_t value = type == 3 ? Read16(entry + 8, big_endian) : Read32(entry + 8, big_endian);
    if (tag == 256) width = value;
    if (tag == 257) height = value;
  }
  // If either tag is absent its zero makes the product 0, which is kUnknownSize.
  return width * height;
}

enum class Format { kOther, kPng, kTiff, kJpeg, kBmp, kPnm };

Format FormatOf(const uint8_t* head, size_t size) {
  if (StartsWith(head, size, reinterpret_cast<const char*>(kPngSignature), sizeof(kPngSignature))) return Format::kPng;
  if (StartsWith(head, size, "II*\0", 4) || StartsWith(head, size, "MM\0*", 4)) return Format::kTiff;
  if (StartsWith(head, size, "\xff\xd8\xff", 3)) return Format::kJpeg;
  if (StartsWith(head, size, "BM", 2)) return Format::kBmp;
  // As OpenCV's own check: a blank after the magic. A file it does not take
  // for PNM goes on to its other decoders.
  if (size >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6' && std::isspace(head[2])) return Format::kPnm;
  return Format::kOther;
}

// OpenCV's DICOM decoder takes any file with "DICM" at byte 128, and asserts
// (ending the program) on a broken one.
bool ClaimedByDicom(const uint8_t* head, size_t size) {
  return size >= 132 && std::memcmp(head + 128, "DICM", 4) == 0;
}

}  // namespace

// A recognised signature is not enough: a file starting "P5 " with "DICM" at byte 128 is still
// refused.
bool IsFrameImageFormat(const uint8_t* head, size_t size) {
  return FormatOf(head, size) != Format::kOther && !ClaimedByDicom(head, size);
}

uint64_t DeclaredPixels(const uint8_t* head, size_t size) {
  switch (FormatOf(head, size)) {
    case Format::kPng: return PngPixels(head, size);
    case Format::kTiff: return TiffPixels(head, size);
    case Format::kJpeg: return JpegPixels(head, size);
    case Format::kBmp: return BmpPixels(head, size);
    case Format::kPnm: return PnmPixels(head, size);
    case Format::kOther: break;
  }
  return kUnknownSize;
}

bool ReadyForDecoder(std::vector<uint8_t>* bytes) {
  // The size limit applies to every format; the chunk walk below is for PNG alone.
  if (DeclaredPixels(bytes->data(), bytes->size()) > kMaxFramePixels) return false;
  if (bytes->size() < sizeof(kPngSignature) || std::memcmp(bytes->data(), kPngSignature, sizeof(kPngSignature)) != 0) {
    return true;
  }
  // A chunk takes 12 bytes besides its data: length, type and checksum. pos never passes the end,
  // so the subtraction cannot wrap.
  for (size_t pos = sizeof(kPngSignature); bytes->size() - pos >= 12;) {
    const size_t length = BigEndian32(bytes->data() + pos);
    // Compared by subtraction, so a huge length is never added to pos. A chunk claiming 0x08000025
    // bytes in a 100-byte file is caught here.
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
  // The format test runs first, so bytes of another kind are neither parsed for a size nor
  // shortened.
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
  // fstat looks at the file already open, so kind and size belong to what is read. On Linux a
  // directory can be opened for reading, and S_ISREG turns it away.
  bool read = fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  if (read) {
    bytes->resize(static_cast<size_t>(st.st_size));
    // A short read counts as failure; *bytes then keeps its new size, so callers must go by the
    // result.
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
