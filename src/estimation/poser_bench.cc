// One frame through the pose estimator: a mouse of about 2,500 pixels at
// about 800 mm, a random forest of 3 trees of depth 20.
#include <benchmark/benchmark.h>

#include "estimation/poser.h"
#include "model/forest_testing.h"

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
  std::vector<Ogre::Vector3> joints, points;
  for (auto _ : state) {
    poser->Estimate(depth, joints, points);
    benchmark::DoNotOptimize(joints.data());
  }
  state.counters["pixels"] = static_cast<double>(points.size());
}
BENCHMARK(BM_PoserEstimate)->Unit(benchmark::kMillisecond);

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

}  // namespace
