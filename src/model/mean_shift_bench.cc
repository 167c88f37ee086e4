// The joint search on one joint's votes: the production loop against the
// literal self-calling form.
#include <benchmark/benchmark.h>

#include "model/forest_testing.h"
#include "model/mean_shift.h"

namespace {

std::vector<Ogre::Vector3> Votes(int64_t kind) {
  cv::RNG rng(99);
  const Ogre::Vector3 centre(12, -790, 5);
  // 2,500 pixels x 3 trees. Kind 0: a dense cluster with scattered votes;
  // kind 1: votes spread evenly over a mouse-sized box.
  if (kind == 0) return model_testing::MakeRealisticVotes(7500, centre, rng);
  return model_testing::MakeUniformVotes(7500, centre, 50.0f, rng);
}

void BM_MeanshiftProduction(benchmark::State& state) {
  std::vector<Ogre::Vector3> pts = Votes(state.range(0));
  for (auto _ : state) {
    Ogre::Vector3 est = pts[0];
    SimpleMeanshift::Do(40000.0f, pts, est, 100);
    benchmark::DoNotOptimize(est);
  }
}
BENCHMARK(BM_MeanshiftProduction)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The portable implementation, as processors without AVX-512 run it.
void BM_MeanshiftPortable(benchmark::State& state) {
  std::vector<Ogre::Vector3> pts = Votes(state.range(0));
  SimpleMeanshift::UsePath(MeanshiftPath::kPortable);
  for (auto _ : state) {
    Ogre::Vector3 est = pts[0];
    SimpleMeanshift::Do(40000.0f, pts, est, 100);
    benchmark::DoNotOptimize(est);
  }
  SimpleMeanshift::UsePath(MeanshiftPath::kAuto);
}
BENCHMARK(BM_MeanshiftPortable)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_MeanshiftLiteral(benchmark::State& state) {
  std::vector<Ogre::Vector3> pts = Votes(state.range(0));
  for (auto _ : state) {
    Ogre::Vector3 est = pts[0];
    model_testing::LiteralMeanshiftDo(40000.0f, pts, est, 100);
    benchmark::DoNotOptimize(est);
  }
}
BENCHMARK(BM_MeanshiftLiteral)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
