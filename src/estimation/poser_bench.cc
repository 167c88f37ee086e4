// One frame through the pose estimator: a mouse of about 2,500 pixels at
// about 800 mm, a random forest of 3 trees of depth 20; and the frames of the
// demo recording (or the one MP_BENCH_CAPTURE names) with the trained demo
// forest, when scripts/make-demo-data has made them.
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

// The demo forest and the mouse cut out of every tenth frame of the demo
// recording (the first 99 frames teach the background, as in the live
// program); empty when the demo data has not been made.
struct TrainedSetup {
  std::unique_ptr<Poser> poser;
  std::vector<cv::Mat> frames;
  double mean_pixels = 0.0;
};

bool Exists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

const TrainedSetup& Trained() {
  static TrainedSetup* setup = [] {
    auto* s = new TrainedSetup;
    testing_util::LoadTestConfig({{"data_path", std::string(MP_SOURCE_DIR) + "/data"}});
    const Config_* config = Config();
    for (int t = 0; t < config->tree_num; ++t) {
      if (!Exists(Utility::AddToStr(config->tree_fpath.c_str(), config->test_sub_num, t))) return s;
    }
    // MP_BENCH_CAPTURE names another recording of the same layout (100 empty
    // frames first, at least 400 frames).
    const char* capture = getenv("MP_BENCH_CAPTURE");
    const std::string depth_fmt = capture != nullptr ? std::string(capture) + "/" + config->top_depth_fname_fmt
                                                     : config->top_depth_fpath_fmt;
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
  }();
  return *setup;
}

void BM_PoserEstimateTrained(benchmark::State& state) {
  const TrainedSetup& setup = Trained();
  if (setup.frames.empty()) {
    state.SkipWithError("no demo forest and recording (run scripts/make-demo-data)");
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
BENCHMARK(BM_PoserEstimateTrained)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
