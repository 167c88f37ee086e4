#include "training/synth_training_scene.h"

#include <cmath>

#include "synth/motion.h"
#include "util/check.h"

namespace Training {

std::vector<double> TrainingFloorDepths() {
  // 740 to 880 mm: nearer, the cage walls leave the image; farther, a lying
  // mouse's back nears the 900 mm limit of the tracked depths.
  return {740, 775, 810, 845, 880};
}

SynthTrainingScene::SynthTrainingScene(const std::vector<double>& floor_depths, float scale_min, float scale_max,
                                       uint64_t seed, const TrainingVariety& variety)
    : floor_depths_(floor_depths), scale_min_(scale_min), scale_max_(scale_max), seed_(seed), variety_(variety) {
  CHECK_COND_MSG(!floor_depths_.empty(), "a training scene needs at least one floor");
}

SynthTrainingScene::~SynthTrainingScene() = default;

synth::SynthScene& SynthTrainingScene::Scene(int floor) const {
  std::vector<std::unique_ptr<synth::SynthScene>>& scenes = scenes_.local();
  if (scenes.empty()) scenes.resize(floor_depths_.size());
  std::unique_ptr<synth::SynthScene>& scene = scenes.at(static_cast<size_t>(floor));
  if (!scene) scene.reset(new synth::SynthScene(floor_depths_[floor]));
  return *scene;
}

cv::Mat SynthTrainingScene::EmptyFrame(int floor, int index) const {
  // The first floor keeps the seeds of a single-floor scene.
  cv::RNG rng(MixSeed(seed_, 0xE0000 + static_cast<uint64_t>(index) + (static_cast<uint64_t>(floor) << 32)));
  synth::SynthFrame frame;
  synth::SynthScene& scene = Scene(floor);
  scene.set_sensor(synth::SensorSettings());
  scene.Render(nullptr, &rng, &frame, synth::SynthScene::Outputs::kDepthOnly);
  return frame.depth;
}

cv::Mat SynthTrainingScene::PoseFrame(uint64_t pose_seed, int rotation, int rot_num, int* floor,
                                      Posture* truth) const {
  *floor = static_cast<int>(MixSeed(pose_seed, 0xF100) % floor_depths_.size());
  synth::SynthScene& scene = Scene(*floor);
  cv::RNG pose_rng(pose_seed);
  synth::MousePose pose = synth::SampleRandomPose(&pose_rng, scene.cage(), scale_min_, scale_max_);
  // Every pose is another animal seen by another camera: build, tail and
  // sensor drawn from streams of their own.
  cv::RNG variant_rng(MixSeed(pose_seed, 0xB0D1));
  const synth::TailStyle tail = variety_.vary_tail ? synth::SampleTailStyle(&variant_rng) : variety_.tail;
  pose.body = synth::SampleBodyShape(&variant_rng, tail, variety_.vary_build);
  scene.set_sensor(variety_.vary_sensor ? synth::SensorSettings::Sample(&variant_rng) : synth::SensorSettings());
  // The rotations of one pose spread evenly over the full turn.
  const float kTwoPi = 6.28318530718f;
  pose.heading = std::remainder(pose.heading + kTwoPi * static_cast<float>(rotation) / static_cast<float>(rot_num),
                                kTwoPi);
  cv::RNG noise_rng(MixSeed(pose_seed, 0x40153 + static_cast<uint64_t>(rotation)));
  synth::SynthFrame frame;
  scene.Render(&pose, &noise_rng, &frame, synth::SynthScene::Outputs::kDepthOnly);
  *truth = frame.joints;
  return frame.depth;
}

}  // namespace Training
