// Cost of one synthetic frame and of its stages.
#include <benchmark/benchmark.h>

#include "synth/motion.h"
#include "synth/synth_scene.h"
#include "util/test_config.h"

namespace synth {
namespace {

void LoadConfigOnce() {
  static bool loaded = false;
  if (!loaded) testing_util::LoadTestConfig();
  loaded = true;
}

// Pose, exact depth, sensor model, colour and joints: everything but the files.
void BM_RenderFrame(benchmark::State& state) {
  LoadConfigOnce();
  SynthScene scene(820);
  cv::RNG rng(1);
  SynthFrame frame;
  for (auto _ : state) {
    const MousePose pose = SampleRandomPose(&rng, scene.cage(), 0.9f, 1.1f);
    scene.Render(&pose, &rng, &frame);
    benchmark::DoNotOptimize(frame.depth.data);
  }
}
BENCHMARK(BM_RenderFrame)->Unit(benchmark::kMillisecond);

// The ray casting of the mouse's primitives alone (the cage is precomputed).
void BM_RayCastMouse(benchmark::State& state) {
  LoadConfigOnce();
  Renderer renderer(kTopCamera, Cage::FitToImage(kTopCamera, 820));
  MouseModel model;
  cv::RNG rng(1);
  model.SetPose(SampleRandomPose(&rng, renderer.cage(), 1, 1), 820);
  std::vector<Primitive> primitives;
  model.GetPrimitives(&primitives);
  SceneImage image;
  for (auto _ : state) {
    renderer.Render(primitives, &image);
    benchmark::DoNotOptimize(image.depth.data);
  }
}
BENCHMARK(BM_RayCastMouse)->Unit(benchmark::kMillisecond);

void BM_SensorModel(benchmark::State& state) {
  Renderer renderer(kTopCamera, Cage::FitToImage(kTopCamera, 820));
  cv::RNG rng(1);
  for (auto _ : state) {
    cv::Mat depth = ApplySensorModel(renderer.background().depth, SensorSettings(), kTopCamera.fx, &rng);
    benchmark::DoNotOptimize(depth.data);
  }
}
BENCHMARK(BM_SensorModel)->Unit(benchmark::kMillisecond);

// Posing the OGRE skeleton and reading the joints and primitives back.
void BM_PoseModel(benchmark::State& state) {
  LoadConfigOnce();
  MouseModel model;
  cv::RNG rng(1);
  const Cage cage = Cage::FitToImage(kTopCamera, 820);
  std::vector<Primitive> primitives;
  for (auto _ : state) {
    model.SetPose(SampleRandomPose(&rng, cage, 0.9f, 1.1f), 820);
    model.GetPrimitives(&primitives);
    Posture joints = model.GetJoints();
    benchmark::DoNotOptimize(joints.joints[0].x);
  }
}
BENCHMARK(BM_PoseModel)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace synth
