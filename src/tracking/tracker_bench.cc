// Speed of batch tracking on a synthetic recording (a rendered mouse walking
// in the cage) with a random forest of realistic size: 3 trees of depth 13
// (8192 leaves each, about what the trainer grows from 80,000 samples with at
// least 10 per leaf). Reports tracked frames per second, PNG decoding
// included, for one and two workers, and the stages of one frame, the review
// video's among them.
//
// MP_BENCH_CAPTURE=<dir> uses an existing capture instead of rendering one.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "localization/localizer.h"
#include "reports/mpeg4_file.h"
#include "reports/review_video.h"
#include "synth/synth_capture.h"
#include "tracking/forest_estimator.h"
#include "tracking/recording.h"
#include "tracking/tracker.h"
#include "util/config.h"
#include "util/test_config.h"

namespace Tracking {
namespace {

constexpr int kTreeNum = 3;
constexpr int kTreeDepth = 13;
constexpr int kTestNum = 2000;

void WriteRandomForest(cv::RNG& rng) {
  std::ofstream tests(Config()->btests_fpath);
  for (int i = 0; i < kTestNum; ++i) {
    tests << "A " << rng.uniform(-30, 31) << " " << rng.uniform(-30, 31) << " " << rng.uniform(-30, 31) << " "
          << rng.uniform(-30, 31) << "\n";
  }
  for (int t = 0; t < kTreeNum; ++t) {
    FILE* f = fopen(Utility::AddToStr(Config()->tree_fpath.c_str(), Config()->test_sub_num, t).c_str(), "wb");
    const int32_t splits = (1 << kTreeDepth) - 1, leaves = 1 << kTreeDepth;
    const int32_t header[3] = {kTreeDepth, 10, splits + leaves};
    fwrite(header, 4, 3, f);
    // Breadth first: the children of record i are records 2i+1 and 2i+2.
    for (int32_t i = 0; i < splits; ++i) {
      const unsigned char kind = 0;
      const int32_t left = 2 * i + 1, test = rng.uniform(0, kTestNum);
      fwrite(&kind, 1, 1, f);
      fwrite(&left, 4, 1, f);
      fwrite(&test, 4, 1, f);
    }
    for (int32_t i = 0; i < leaves; ++i) {
      const unsigned char kind = 2;
      const int32_t none = -1;
      fwrite(&kind, 1, 1, f);
      fwrite(&none, 4, 1, f);
      for (int j = 0; j < kJointNum; ++j) {
        const float vote[4] = {rng.uniform(-60.f, 60.f), rng.uniform(-30.f, 30.f), rng.uniform(-60.f, 60.f),
                               rng.uniform(0.1f, 1.0f)};
        fwrite(vote, 4, 4, f);
      }
    }
    fclose(f);
  }
}

// The configuration, forest and capture, made once for every benchmark.
const std::string& Capture() {
  static const std::string dir = [] {
    testing_util::LoadTestConfig({{"tree_num", std::to_string(kTreeNum)}});
    cv::RNG rng(42);
    WriteRandomForest(rng);
    const char* given = getenv("MP_BENCH_CAPTURE");
    if (given != nullptr && *given != '\0') return std::string(given);
    synth::SynthCaptureOptions options;
    options.out_dir = testing_util::MakeTempDir() + "/capture";
    options.mouse_frames = 300;
    options.verbose = false;
    synth::WriteSynthCapture(options);
    return options.out_dir;
  }();
  return dir;
}

void BM_TrackRecording(benchmark::State& state) {
  const std::string& capture = Capture();
  TrackOptions options;
  options.threads = static_cast<int>(state.range(0));
  options.output_dir = testing_util::MakeTempDir();
  Tracker tracker(options, [] { return std::make_unique<ForestJointEstimator>(); });
  int tracked = 0;
  double tracking_seconds = 0;
  for (auto _ : state) {
    RecordingResult r = tracker.Track(capture, options.output_dir);
    if (!r.ok) state.SkipWithError(r.error.c_str());
    tracked += r.frames_tracked;
    tracking_seconds += r.seconds_tracking;
  }
  // The tracking phase only (the background phase is excluded), as summary.json reports it.
  state.counters["tracked_fps"] = tracked / tracking_seconds;
  state.SetItemsProcessed(tracked);
}
BENCHMARK(BM_TrackRecording)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The stages of one frame with a mouse, on one core.
struct FrameStages {
  FrameStages() {
    // Freed images are reused from the heap, as the tracker's workers reuse
    // them, rather than each one mapped and faulted in anew (which here
    // costs more than decoding a colour frame).
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    std::string error;
    recording.Open(Capture(), Config()->top_depth_fname_fmt, Config()->top_color_fname_fmt, &error);
    for (int i = 0; i < kBackgroundLearnFrames; ++i) {
      cv::Mat depth;
      recording.ReadDepth(i, &depth, &error);
      localizer.AddToModel(&depth);
    }
    localizer.MakeModel();
  }
  Recording recording;
  Localizer localizer{kFrameRows, kFrameCols};
};

FrameStages& Stages() {
  static FrameStages stages;
  return stages;
}

void BM_DecodeDepthPng(benchmark::State& state) {
  FrameStages& s = Stages();
  std::string error;
  int frame = 150;
  for (auto _ : state) {
    cv::Mat depth;
    s.recording.ReadDepth(frame, &depth, &error);
    benchmark::DoNotOptimize(depth.data);
  }
}
BENCHMARK(BM_DecodeDepthPng)->Unit(benchmark::kMillisecond);

void BM_LocalizeMouse(benchmark::State& state) {
  FrameStages& s = Stages();
  std::string error;
  cv::Mat depth;
  s.recording.ReadDepth(150, &depth, &error);
  for (auto _ : state) {
    cv::Mat* work = new cv::Mat(depth.clone());
    s.localizer.RemoveBackground(work);
    cv::Rect box;
    work = s.localizer.ExtractMouse(work, box);
    delete work;
  }
}
BENCHMARK(BM_LocalizeMouse)->Unit(benchmark::kMillisecond);

void BM_EstimateJoints(benchmark::State& state) {
  FrameStages& s = Stages();
  std::string error;
  cv::Mat* depth = new cv::Mat;
  s.recording.ReadDepth(150, depth, &error);
  s.localizer.RemoveBackground(depth);
  cv::Rect box;
  depth = s.localizer.ExtractMouse(depth, box);
  ForestJointEstimator estimator;
  JointSample samples[kTopJointNum];
  for (auto _ : state) estimator.Estimate(*depth, ThinParts(), 0, samples, nullptr, nullptr);
  state.counters["mouse_pixels"] = cv::countNonZero(*depth != kBkgDepth);
  delete depth;
}
BENCHMARK(BM_EstimateJoints)->Unit(benchmark::kMillisecond);

// The review video's share of a frame (--video): the colour frame decoded,
// the review frame drawn, and encoded, by FFmpeg's encoder as the tracker
// does and by OpenCV's writer (what it did before), each on one core.
void BM_DecodeColourPng(benchmark::State& state) {
  FrameStages& s = Stages();
  std::string error;
  for (auto _ : state) {
    cv::Mat color;
    if (!s.recording.ReadColor(150, &color, &error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(color.data);
  }
}
BENCHMARK(BM_DecodeColourPng)->Unit(benchmark::kMillisecond);

// Review frames of frames 150, 151, ... with a skeleton, the encoders' input.
std::vector<cv::Mat> ReviewFrames(int count) {
  FrameStages& s = Stages();
  std::string error;
  std::vector<cv::Mat> frames;
  for (int i = 0; i < count; ++i) {
    cv::Mat color, depth;
    s.recording.ReadColor(150 + i, &color, &error);
    s.recording.ReadDepth(150 + i, &depth, &error);
    TrackedFrame row;
    row.frame = 150 + i;
    row.has_mouse = true;
    for (int j = 0; j < kTopJointNum; ++j) {
      row.joints[j].found = true;
      row.joints[j].pixel = cv::Point2f(300 + 8 * j, 240 + 3 * j);
      row.joints[j].likelihood = 0.8f;
    }
    frames.push_back(Reports::ComposeReviewFrame(color, depth, s.localizer.bkg_mat, row));
  }
  return frames;
}

void BM_ComposeReviewFrame(benchmark::State& state) {
  FrameStages& s = Stages();
  std::string error;
  cv::Mat color, depth;
  s.recording.ReadColor(150, &color, &error);
  s.recording.ReadDepth(150, &depth, &error);
  TrackedFrame row;
  row.frame = 150;
  for (auto _ : state) {
    cv::Mat frame = Reports::ComposeReviewFrame(color, depth, s.localizer.bkg_mat, row);
    benchmark::DoNotOptimize(frame.data);
  }
}
BENCHMARK(BM_ComposeReviewFrame)->Unit(benchmark::kMillisecond);

void BM_EncodeReviewFrame(benchmark::State& state) {
  const std::vector<cv::Mat> frames = ReviewFrames(60);
  const std::string path = testing_util::MakeTempDir() + "/overlay.mp4";
  const cv::Size size(Reports::kReviewWidth, Reports::kReviewHeight);
  const bool ffmpeg = state.range(0) == 0;
  Reports::Mpeg4File file;
  cv::VideoWriter writer;
  std::string error;
  if (ffmpeg ? !file.Open(path, size, 30, &error) : !writer.open(path, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), 30, size)) {
    state.SkipWithError(("cannot write " + path + " " + error).c_str());
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    const cv::Mat& frame = frames[i++ % frames.size()];
    if (ffmpeg) {
      file.Write(frame);
    } else {
      writer.write(frame);
    }
  }
  if (ffmpeg && !file.Close(&error)) state.SkipWithError(error.c_str());
  state.SetLabel(ffmpeg ? "FFmpeg, cvtColor to YUV" : "OpenCV's writer");
}
BENCHMARK(BM_EncodeReviewFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace Tracking
