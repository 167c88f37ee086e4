// libFuzzer target for the image-file guard: the input is a file's bytes,
// read for its declared size and decoded as a depth frame and as a colour
// frame. A crash, a sanitizer report, or a decoded image larger than the
// frame limit is a finding.
#include <cstdint>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "util/image_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DeclaredPixels(data, size);
  for (int flags : {cv::IMREAD_ANYDEPTH, cv::IMREAD_COLOR}) {
    std::vector<uint8_t> bytes(data, data + size);
    const cv::Mat image = DecodeFrameImage(&bytes, flags);
    if (image.total() > kMaxFramePixels) __builtin_trap();
  }
  return 0;
}
