// Training frames from the synthetic cage: random, independent poses of the
// articulated mouse (body size within the configured scale range), rendered by
// the CPU renderer through the depth-sensor model, with their true joints.
// Each pose is a different animal (build, tail from visible to absent) seen by
// a different camera (structured light or time of flight, noise and holes);
// the empty cage is seen by the standard camera.
//
// Each thread renders with a synthetic scene of its own; a frame depends only on
// its seeds, never on the thread that rendered it.
#ifndef MOUSE_POSE_TRAINING_SYNTH_TRAINING_SCENE_H_
#define MOUSE_POSE_TRAINING_SYNTH_TRAINING_SCENE_H_

#include <memory>

#include <tbb/enumerable_thread_specific.h>

#include "synth/synth_scene.h"
#include "training/forest_trainer.h"

namespace Training {

class SynthTrainingScene : public TrainingScene_ {
 public:
  SynthTrainingScene(double floor_depth, float scale_min, float scale_max, uint64_t seed);
  ~SynthTrainingScene() override;

  cv::Mat EmptyFrame(int index) const override;
  cv::Mat PoseFrame(uint64_t pose_seed, int rotation, int rot_num, Posture* truth) const override;

 private:
  synth::SynthScene& Scene() const;

  double floor_depth_;
  float scale_min_;
  float scale_max_;
  uint64_t seed_;
  mutable tbb::enumerable_thread_specific<std::unique_ptr<synth::SynthScene>> scenes_;
};

}  // namespace Training

#endif  // MOUSE_POSE_TRAINING_SYNTH_TRAINING_SCENE_H_
