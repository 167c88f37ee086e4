// libFuzzer target for the fast PNG decoder: the input is a file's bytes,
// decoded as a colour frame and as a depth frame. Wherever the fast path
// takes a file, OpenCV's decoder (the reference) must give the same pixels;
// a difference, or a crash, is a finding.
#include <cstdint>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "capture/png_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  for (int flags : {cv::IMREAD_COLOR, cv::IMREAD_UNCHANGED}) {
    cv::Mat fast;
    if (!Toolbox::DecodePngFast(bytes, flags, &fast)) continue;
    cv::Mat reference;
    try {
      reference = cv::imdecode(bytes, flags);
    } catch (const cv::Exception&) {
    }
    if (reference.empty() || reference.size() != fast.size() || reference.type() != fast.type() ||
        cv::norm(reference, fast, cv::NORM_INF) != 0) {
      __builtin_trap();
    }
  }
  return 0;
}
