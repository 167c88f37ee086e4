#include "training/synth_training_scene.h"

#include <cmath>

#include "synth/motion.h"

namespace Training {

SynthTrainingScene::SynthTrainingScene(double floor_depth, float scale_min, float scale_max, uint64_t seed)
    : floor_depth_(floor_depth), scale_min_(scale_min), scale_max_(scale_max), seed_(seed) {}

SynthTrainingScene::~SynthTrainingScene() = default;

synth::SynthScene& SynthTrainingScene::Scene() const {
  std::unique_ptr<synth::SynthScene>& scene = scenes_.local();
  if (!scene) scene.reset(new synth::SynthScene(floor_depth_));
  return *scene;
}

cv::Mat SynthTrainingScene::EmptyFrame(int index) const {
  cv::RNG rng(MixSeed(seed_, 0xE0000 + static_cast<uint64_t>(index)));
  synth::SynthFrame frame;
  synth::SynthScene& scene = Scene();
  scene.set_sensor(synth::SensorSettings());
  scene.Render(nullptr, &rng, &frame);
  return frame.depth;
}

cv::Mat SynthTrainingScene::PoseFrame(uint64_t pose_seed, int rotation, int rot_num, Posture* truth) const {
  synth::SynthScene& scene = Scene();
  cv::RNG pose_rng(pose_seed);
  synth::MousePose pose = synth::SampleRandomPose(&pose_rng, scene.cage(), scale_min_, scale_max_);
  // Every pose is another animal seen by another camera: build, tail and
  // sensor drawn from streams of their own.
  cv::RNG variant_rng(MixSeed(pose_seed, 0xB0D1));
  pose.body = synth::SampleBodyShape(&variant_rng, synth::SampleTailStyle(&variant_rng), true);
  scene.set_sensor(synth::SensorSettings::Sample(&variant_rng));
  // The rotations of one pose spread evenly over the full turn.
  const float kTwoPi = 6.28318530718f;
  pose.heading = std::remainder(pose.heading + kTwoPi * static_cast<float>(rotation) / static_cast<float>(rot_num),
                                kTwoPi);
  cv::RNG noise_rng(MixSeed(pose_seed, 0x40153 + static_cast<uint64_t>(rotation)));
  synth::SynthFrame frame;
  scene.Render(&pose, &noise_rng, &frame);
  *truth = frame.joints;
  return frame.depth;
}

}  // namespace Training
