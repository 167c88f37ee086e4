#include "capture/png_reader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "util/image_file.h"

namespace Toolbox {

namespace {

// Larger images are left to OpenCV: the whole inflated image is allocated at
// once, and a forged header must not make that huge.
constexpr size_t kMaxInflatedBytes = size_t{1} << 26;

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

struct Header {
  uint32_t width = 0, height = 0;
  int bit_depth = 0, colour_type = -1;
};

bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Walks the chunks up to IEND: the header and the image data, joined. False
// for anything this reader leaves to libpng: a bad CRC, an unknown critical
// chunk, a palette, transparency, an orientation, IDAT chunks that are not
// consecutive, a missing IEND.
bool ParseChunks(const std::vector<uint8_t>& bytes, Header* header, std::vector<uint8_t>* zdata) {
  if (bytes.size() < sizeof(kPngSignature) || std::memcmp(bytes.data(), kPngSignature, sizeof(kPngSignature)) != 0) {
    return false;
  }
  size_t pos = sizeof(kPngSignature);
  bool idat_done = false;
  for (int index = 0;; ++index) {
    if (bytes.size() - pos < 12) return false;
    const uint8_t* chunk = bytes.data() + pos;
    const uint32_t length = BigEndian32(chunk);
    if (length > bytes.size() - pos - 12) return false;
    const std::string type(reinterpret_cast<const char*>(chunk + 4), 4);
    for (char c : type) {
      if (!IsLetter(static_cast<uint8_t>(c))) return false;
    }
    const uint32_t crc = static_cast<uint32_t>(libdeflate_crc32(0, chunk + 4, length + 4));
    if (crc != BigEndian32(chunk + 8 + length)) return false;
    const uint8_t* data = chunk + 8;
    pos += 12 + size_t{length};
    if ((index == 0) != (type == "IHDR")) return false;
    if (type == "IHDR") {
      if (length != 13 || data[10] != 0 || data[11] != 0 || data[12] != 0) return false;  // deflate, filters, no interlace
      header->width = BigEndian32(data);
      header->height = BigEndian32(data + 4);
      header->bit_depth = data[8];
      header->colour_type = data[9];
    } else if (type == "IDAT") {
      if (idat_done) return false;
      zdata->insert(zdata->end(), data, data + length);
    } else if (type == "IEND") {
      return !zdata->empty();
    } else if ((type[0] >= 'A' && type[0] <= 'Z') || type == "tRNS" || type == "eXIf") {
      return false;  // a palette or an unknown critical chunk; pixels OpenCV would change
    }
    if (type != "IDAT" && !zdata->empty()) idat_done = true;
  }
}

int Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// The Sub filter's running sums, a pixel at a time (one pass over the row
// rather than one per byte of a pixel), each byte's sum in a register of its own.
void UnfilterSub3(const uint8_t* in, uint8_t* out, size_t stride) {
  uint8_t a = 0, b = 0, c = 0;
  for (size_t i = 0; i + 3 <= stride; i += 3) {
    out[i] = a = static_cast<uint8_t>(a + in[i]);
    out[i + 1] = b = static_cast<uint8_t>(b + in[i + 1]);
    out[i + 2] = c = static_cast<uint8_t>(c + in[i + 2]);
  }
}

// A None or Sub row of RGB pixels, unfiltered and written as BGR in the same
// pass (the colour frames a recorder writes use only these two).
void UnfilterToBgr(int filter, const uint8_t* in, uint8_t* out, size_t stride) {
  uint8_t r = 0, g = 0, b = 0;
  const bool sub = filter == 1;
  for (size_t i = 0; i + 3 <= stride; i += 3) {
    r = static_cast<uint8_t>((sub ? r : 0) + in[i]);
    g = static_cast<uint8_t>((sub ? g : 0) + in[i + 1]);
    b = static_cast<uint8_t>((sub ? b : 0) + in[i + 2]);
    out[i] = b;
    out[i + 1] = g;
    out[i + 2] = r;
  }
}

void UnfilterSub2(const uint8_t* in, uint8_t* out, size_t stride) {
  uint8_t a = 0, b = 0;
  for (size_t i = 0; i + 2 <= stride; i += 2) {
    out[i] = a = static_cast<uint8_t>(a + in[i]);
    out[i + 1] = b = static_cast<uint8_t>(b + in[i + 1]);
  }
}

// Undoes one row's filter (0..4, checked before) into `out`; `prior` is the
// row above (zeros for the first), bpp the bytes per pixel (2 or 3).
void UnfilterRow(int filter, const uint8_t* in, const uint8_t* prior, uint8_t* out, size_t stride, size_t bpp) {
  switch (filter) {
    case 0:
      std::memcpy(out, in, stride);
      return;
    case 1:  // what OpenCV writes (so every frame a recorder writes): one running sum per byte of a pixel
      bpp == 3 ? UnfilterSub3(in, out, stride) : UnfilterSub2(in, out, stride);
      return;
    case 2:
      for (size_t i = 0; i < stride; ++i) out[i] = static_cast<uint8_t>(in[i] + prior[i]);
      return;
    case 3:
      for (size_t i = 0; i < stride; ++i) {
        out[i] = static_cast<uint8_t>(in[i] + (((i >= bpp ? out[i - bpp] : 0) + prior[i]) >> 1));
      }
      return;
    default:  // 4, Paeth
      for (size_t i = 0; i < stride; ++i) {
        const int a = i >= bpp ? out[i - bpp] : 0, c = i >= bpp ? prior[i - bpp] : 0;
        out[i] = static_cast<uint8_t>(in[i] + Paeth(a, prior[i], c));
      }
      return;
  }
}

// The whole zlib stream into exactly `size` bytes, nothing left over, the
// Adler-32 checked. ISA-L's one-shot inflate: on a colour frame's some 470 kB
// (mostly literals) it takes about two thirds of libdeflate's time, on the
// better compressed depth frames the same.
bool Inflate(const std::vector<uint8_t>& zdata, std::vector<uint8_t>* raw, size_t size) {
  if (zdata.size() > UINT32_MAX || size > UINT32_MAX) return false;
  // One per thread that decodes, made on its first frame: it holds ~85 kB of tables.
  thread_local const std::unique_ptr<inflate_state> made = std::make_unique<inflate_state>();
  inflate_state& state = *made;
  isal_inflate_init(&state);
  state.crc_flag = ISAL_ZLIB;
  raw->resize(size);
  state.next_in = const_cast<uint8_t*>(zdata.data());
  state.avail_in = static_cast<uint32_t>(zdata.size());
  state.next_out = raw->data();
  state.avail_out = static_cast<uint32_t>(size);
  return isal_inflate_stateless(&state) == ISAL_DECOMP_OK && state.block_state == ISAL_BLOCK_FINISH &&
         state.avail_in == 0 && state.avail_out == 0;
}

// Buffers of one thread, kept from frame to frame: a fresh megabyte buffer
// costs a page fault per 4 kB on every frame, more than the inflating.
struct Buffers {
  std::vector<uint8_t> file, zdata, raw;
};
Buffers& ThreadBuffers() {
  thread_local Buffers buffers;
  return buffers;
}

// DecodePngFast into *image, whose own pixels are written when it already has
// the image's size and type.
bool DecodeInto(const std::vector<uint8_t>& bytes, int flags, cv::Mat* image) {
  Header header;
  std::vector<uint8_t>& zdata = ThreadBuffers().zdata;
  zdata.clear();
  if (!ParseChunks(bytes, &header, &zdata)) return false;
  const bool colour = flags == cv::IMREAD_COLOR && header.colour_type == 2 && header.bit_depth == 8;
  const bool depth = flags == cv::IMREAD_UNCHANGED && header.colour_type == 0 && header.bit_depth == 16;
  if (!(colour || depth) || header.width == 0 || header.height == 0) return false;
  const size_t bpp = colour ? 3 : 2, stride = bpp * header.width;
  if (header.width > kMaxInflatedBytes || (stride + 1) * header.height > kMaxInflatedBytes) return false;
  std::vector<uint8_t>& raw = ThreadBuffers().raw;
  if (!Inflate(zdata, &raw, (stride + 1) * header.height)) return false;
  const int rows = static_cast<int>(header.height);
  bool plain_or_sub = true;  // every row None or Sub: colour can be unfiltered straight into BGR
  for (int r = 0; r < rows; ++r) {
    const uint8_t filter = raw[r * (stride + 1)];
    if (filter > 4) return false;  // checked before a pixel is written: a declined file leaves *image as it was
    plain_or_sub = plain_or_sub && filter <= 1;
  }
  image->create(rows, static_cast<int>(header.width), colour ? CV_8UC3 : CV_16UC1);  // kept if it fits
  if (colour && plain_or_sub) {
    for (int r = 0; r < rows; ++r) {
      const uint8_t* in = raw.data() + r * (stride + 1);
      UnfilterToBgr(in[0], in + 1, image->ptr<uint8_t>(r), stride);
    }
    return true;
  }
  const std::vector<uint8_t> zeros(stride, 0);
  for (int r = 0; r < rows; ++r) {
    const uint8_t* in = raw.data() + r * (stride + 1);
    const uint8_t* prior = r > 0 ? image->ptr<uint8_t>(r - 1) : zeros.data();
    UnfilterRow(in[0], in + 1, prior, image->ptr<uint8_t>(r), stride, bpp);
  }
  if (colour) {
    cv::cvtColor(*image, *image, cv::COLOR_RGB2BGR);
  } else {
    for (int r = 0; r < rows; ++r) {
      uint16_t* row = image->ptr<uint16_t>(r);
      for (int c = 0; c < image->cols; ++c) row[c] = static_cast<uint16_t>((row[c] >> 8) | (row[c] << 8));
    }
  }
  return true;
}

}  // namespace

bool DecodePngFast(const std::vector<uint8_t>& bytes, int flags, cv::Mat* image) {
  cv::Mat fresh;
  if (!DecodeInto(bytes, flags, &fresh)) return false;
  *image = fresh;
  return true;
}

bool ReadImageFileInto(const std::string& path, int flags, cv::Mat* image) {
  std::vector<uint8_t>& bytes = ThreadBuffers().file;
  const bool read = ReadImageBytes(path, &bytes);
  if (read && DecodeInto(bytes, flags, image)) return true;
  cv::Mat decoded;
  if (read) decoded = DecodeFrameImage(&bytes, flags);
  if (decoded.empty()) {
    *image = decoded;  // OpenCV's verdict as it gives it
    return false;
  }
  if (image->size() == decoded.size() && image->type() == decoded.type()) {
    decoded.copyTo(*image);
  } else {
    *image = decoded;
  }
  return true;
}

cv::Mat ReadImageFile(const std::string& path, int flags) {
  cv::Mat image;
  ReadImageFileInto(path, flags, &image);
  return image;
}

}  // namespace Toolbox
