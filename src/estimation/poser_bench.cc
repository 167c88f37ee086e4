// One frame through the pose estimator: a mouse of about 2,500 pixels at
// about 800 mm, a random forest of 3 trees of depth 20; the frames of the
// demo recording (or the one MP_BENCH_CAPTURE names) with the trained demo
// forest, when scripts/make-demo-data has made them; and the frames of a
// larger mouse (about 2,500 pixels at 800 mm) with a forest of 3 trees of
// depth 20 trained for its size, when scripts/make-bench-data has made them.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include <opencv2/imgcodecs.hpp>

#include "estimation/poser.h"
#include "localization/localizer.h"
#include "model/forest_testing.h"
#include "model/mean_shift.h"
#include "util/config.h"
#include "util/test_config.h"
#include "util/utility.h"

namespace {

Poser* MakeBenchPoser() {
  cv::RNG rng(4242);
  const int test_count = 2000;
  std::vector<Test_*> tests = model_testing::MakeRandomTests(test_count, 30, rng);
  RegForest* forest = model_testing::MakeRandomForest(3, 20, 14, test_count, 15.0f, rng);
  return new Poser(forest, tests, 0.1f);
}

Poser* BenchPoser() {
  static Poser* poser = MakeBenchPoser();
  return poser;
}

void BM_PoserEstimate(benchmark::State& state) {
  Poser* poser = BenchPoser();
  const cv::Mat depth = model_testing::MakeMouseFrame(2500, 800);
  // Argument 1: the portable joint search, as processors without AVX-512 run it.
  SimpleMeanshift::UsePath(state.range(0) == 1 ? MeanshiftPath::kPortable : MeanshiftPath::kAuto);
  std::vector<Ogre::Vector3> joints, points;
  for (auto _ : state) {
    poser->Estimate(depth, joints, points);
    benchmark::DoNotOptimize(joints.data());
  }
  SimpleMeanshift::UsePath(MeanshiftPath::kAuto);
  state.counters["pixels"] = static_cast<double>(points.size());
}
BENCHMARK(BM_PoserEstimate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The plain stages with the pointer-linked forest and per-joint vote lists.
void BM_PoserPlainStages(benchmark::State& state) {
  Poser* poser = BenchPoser();
  const cv::Mat depth = model_testing::MakeMouseFrame(2500, 800);
  std::vector<Ogre::Vector3> joints, points;
  for (auto _ : state) {
    poser->ProcessPatch(depth, joints, points);
    poser->LocalizePose(joints, points);
    benchmark::DoNotOptimize(joints.data());
  }
}
BENCHMARK(BM_PoserPlainStages)->Unit(benchmark::kMillisecond);

// A trained forest and the mouse cut out of every tenth frame of a recording
// (the first 99 frames teach the background, as in the live program); empty
// when the data has not been made.
struct TrainedSetup {
  std::unique_ptr<Poser> poser;
  std::vector<cv::Mat> frames;
  double mean_pixels = 0.0;
};

bool Exists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// The forest under data_path (as the configuration names it) and the frames
// of capture_dir, or of the configured capture when capture_dir is empty.
TrainedSetup* LoadTrained(const std::string& data_path, const std::string& capture_dir) {
  auto* s = new TrainedSetup;
  testing_util::LoadTestConfig({{"data_path", data_path}});
  const Config_* config = Config();
  for (int t = 0; t < config->tree_num; ++t) {
    if (!Exists(Utility::AddToStr(config->tree_fpath.c_str(), config->test_sub_num, t))) return s;
  }
  const std::string depth_fmt =
      !capture_dir.empty() ? capture_dir + "/" + config->top_depth_fname_fmt : config->top_depth_fpath_fmt;
  auto frame_path = [&](int i) { return Utility::AddToStr(depth_fmt.c_str(), i); };
  if (!Exists(config->btests_fpath) || !Exists(frame_path(399))) return s;
  s->poser.reset(new Poser());
  Localizer localizer(480, 640);
  for (int i = 0; i < 99; ++i) {
    const cv::Mat depth = cv::imread(frame_path(i), cv::IMREAD_UNCHANGED);
    localizer.AddToModel(&depth);
  }
  localizer.MakeModel();
  double pixels = 0.0;
  for (int i = 100; i < 400; i += 10) {
    cv::Rect rect;
    std::unique_ptr<cv::Mat> mouse(
        localizer.Process(new cv::Mat(cv::imread(frame_path(i), cv::IMREAD_UNCHANGED)), rect));
    if (mouse == nullptr) continue;
    pixels += cv::countNonZero(*mouse != kBkgDepth);
    s->frames.push_back(*mouse);
  }
  s->mean_pixels = s->frames.empty() ? 0.0 : pixels / static_cast<double>(s->frames.size());
  return s;
}

// MP_BENCH_CAPTURE names another recording of the demo layout (100 empty
// frames first, at least 400 frames).
const TrainedSetup& Trained() {
  static const TrainedSetup* setup = [] {
    const char* capture = getenv("MP_BENCH_CAPTURE");
    return LoadTrained(std::string(MP_SOURCE_DIR) + "/data", capture != nullptr ? capture : "");
  }();
  return *setup;
}

// What scripts/make-bench-data makes: its own data directory and recording.
const TrainedSetup& LargeMouse() {
  static const TrainedSetup* setup = [] {
    const std::string root = std::string(MP_SOURCE_DIR) + "/data/generated/bench-large";
    return LoadTrained(root, root + "/capture");
  }();
  return *setup;
}

// Estimates the setup's frames in turn.
void EstimateFrames(benchmark::State& state, const TrainedSetup& setup, const char* missing) {
  if (setup.frames.empty()) {
    state.SkipWithError(missing);
    return;
  }
  // Argument 1: the portable joint search, as processors without AVX-512 run it.
  SimpleMeanshift::UsePath(state.range(0) == 1 ? MeanshiftPath::kPortable : MeanshiftPath::kAuto);
  std::vector<Ogre::Vector3> joints, points;
  size_t next = 0;
  for (auto _ : state) {
    setup.poser->Estimate(setup.frames[next], joints, points);
    benchmark::DoNotOptimize(joints.data());
    next = (next + 1) % setup.frames.size();
  }
  SimpleMeanshift::UsePath(MeanshiftPath::kAuto);
  state.counters["pixels"] = setup.mean_pixels;
  state.counters["frames"] = static_cast<double>(setup.frames.size());
}

void BM_PoserEstimateTrained(benchmark::State& state) {
  EstimateFrames(state, Trained(), "no demo forest and recording (run scripts/make-demo-data)");
}
BENCHMARK(BM_PoserEstimateTrained)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PoserEstimateLargeMouse(benchmark::State& state) {
  EstimateFrames(state, LargeMouse(), "no large-mouse forest and recording (run scripts/make-bench-data)");
}
BENCHMARK(BM_PoserEstimateLargeMouse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
