// Cost of the per-frame localization steps on 480 x 640 frames: an empty cage
// floor at about 800 mm with sensor noise, and a mouse-sized dome above it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include <opencv2/imgproc.hpp>

#include "localization/localizer.h"
#include "localization/thin_parts.h"

namespace {

constexpr int kRows = 480;
constexpr int kCols = 640;

cv::Mat FloorFrame(cv::RNG& rng) {
  cv::Mat noise(kRows, kCols, CV_16SC1);
  rng.fill(noise, cv::RNG::UNIFORM, -3, 4);
  cv::Mat frame;
  noise.convertTo(frame, CV_16UC1, 1.0, 800.0);
  frame(cv::Rect(0, 0, kCols, 8)).setTo(0);  // a strip the sensor did not see
  return frame;
}

// The floor plus a mouse about 100 x 50 pixels, up to 40 mm above it.
cv::Mat MouseFrame(cv::RNG& rng) {
  cv::Mat frame = FloorFrame(rng);
  const cv::Point centre(320, 240);
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      const double x = (c - centre.x) / 50.0, y = (r - centre.y) / 25.0;
      const double q = x * x + y * y;
      if (q < 1.0) frame.at<uint16_t>(r, c) = static_cast<uint16_t>(800 - 40 * (1.0 - q) - 5);
    }
  }
  return frame;
}

// Start-up cost: one zeroed block for all histograms plus their headers.
void BM_Construct(benchmark::State& state) {
  for (auto _ : state) {
    Localizer loc(kRows, kCols);
    benchmark::DoNotOptimize(loc.hist_vec.data());
  }
}
BENCHMARK(BM_Construct)->Unit(benchmark::kMillisecond);

void BM_AddToModel(benchmark::State& state) {
  cv::RNG rng(1);
  Localizer loc(kRows, kCols);
  cv::Mat frame = MouseFrame(rng);
  for (auto _ : state) loc.AddToModel(&frame);
  state.counters["model_MB"] = (static_cast<double>(loc.hist_vec.size()) * (Localizer::kBinNum + sizeof(cv::Mat)) +
                                loc.bkg_mat.total() * 2) / 1e6;
}
BENCHMARK(BM_AddToModel)->Unit(benchmark::kMillisecond);

void BM_MakeModel(benchmark::State& state) {
  cv::RNG rng(2);
  Localizer loc(kRows, kCols);
  for (int i = 0; i < 99; ++i) {
    cv::Mat frame = FloorFrame(rng);
    loc.AddToModel(&frame);
  }
  cv::Mat learned(static_cast<int>(loc.hist_vec.size()), Localizer::kBinNum, CV_8UC1);
  std::memcpy(learned.data, loc.hist_vec[0].data, learned.total());
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(loc.hist_vec[0].data, learned.data, learned.total());
    state.ResumeTiming();
    loc.MakeModel();
  }
}
BENCHMARK(BM_MakeModel)->Unit(benchmark::kMillisecond);

// Learns the empty floor from 99 frames.
void LearnFloor(Localizer& loc, cv::RNG& rng) {
  for (int i = 0; i < 99; ++i) {
    cv::Mat frame = FloorFrame(rng);
    loc.AddToModel(&frame);
  }
  loc.MakeModel();
}

void BM_RemoveBackground(benchmark::State& state) {
  cv::RNG rng(3);
  Localizer loc(kRows, kCols);
  LearnFloor(loc, rng);
  cv::Mat frame = MouseFrame(rng);
  // Removal is idempotent, so every pass does the same comparisons.
  for (auto _ : state) loc.RemoveBackground(&frame);
}
BENCHMARK(BM_RemoveBackground)->Unit(benchmark::kMillisecond);

// Includes the clone that stands for the frame source's new image.
void BM_ExtractMouse(benchmark::State& state) {
  cv::RNG rng(4);
  Localizer loc(kRows, kCols);
  LearnFloor(loc, rng);
  cv::Mat frame = MouseFrame(rng);
  loc.RemoveBackground(&frame);
  cv::Rect rect;
  for (auto _ : state) {
    cv::Mat* mouse = loc.ExtractMouse(new cv::Mat(frame.clone()), rect);
    benchmark::DoNotOptimize(mouse->data);
    delete mouse;
  }
  state.counters["mouse_px"] = rect.area();
}
BENCHMARK(BM_ExtractMouse)->Unit(benchmark::kMillisecond);

// What tracking adds per frame for the tail's search: the frame's copy kept
// before the extraction, and the thin parts of a mouse with a 2-pixel tail.
void BM_ThinParts(benchmark::State& state) {
  cv::RNG rng(5);
  Localizer loc(kRows, kCols);
  LearnFloor(loc, rng);
  cv::Mat frame = MouseFrame(rng);
  frame(cv::Rect(370, 240, 60, 2)).setTo(790);
  loc.RemoveBackground(&frame);
  cv::Rect rect;
  const std::unique_ptr<cv::Mat> mouse =
      loc.ExtractRegion(std::make_unique<cv::Mat>(frame.clone()), Localizer::kMinMouseArea, rect, nullptr);
  ThinParts parts;
  for (auto _ : state) {
    const cv::Mat foreground = frame.clone();
    parts = ThinPartsOf(foreground, *mouse, rect);
    benchmark::DoNotOptimize(parts.data());
  }
  state.counters["thin_px"] = static_cast<double>(parts.size());
}
BENCHMARK(BM_ThinParts)->Unit(benchmark::kMillisecond);

}  // namespace
