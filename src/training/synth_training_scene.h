// Training frames from the synthetic cage: random, independent poses of the
// articulated mouse (body size within the configured scale range), rendered by
// the CPU renderer through the depth-sensor model, with their true joints.
// Each pose is a different animal (build, tail from visible to absent) seen by
// a different camera (structured light or time of flight, noise and holes)
// mounted at one of several heights over the cage (the floors); the empty cage
// is seen by the standard camera.
//
// Each thread renders with synthetic scenes of its own; a frame depends only
// on its seeds, never on the thread that rendered it.
#ifndef MOUSE_POSE_TRAINING_SYNTH_TRAINING_SCENE_H_
#define MOUSE_POSE_TRAINING_SYNTH_TRAINING_SCENE_H_

#include <memory>
#include <vector>

#include <tbb/enumerable_thread_specific.h>

#include "synth/synth_scene.h"
#include "training/forest_trainer.h"

namespace Training {

// The floor depths (mm) training spreads its poses over: the working range
// of a top camera over a cage, with the mouse inside the tracked depths.
std::vector<double> TrainingFloorDepths();

// What differs from pose to pose besides posture, size and heading. The
// defaults are what the shipped forests are trained on; a narrower variety
// trains a small forest for one kind of animal (in tests).
struct TrainingVariety {
  bool vary_build = true;
  bool vary_tail = true;        // else every tail is `tail`
  synth::TailStyle tail = synth::TailStyle::kVisible;
  bool vary_sensor = true;      // else the standard structured-light camera
};

class SynthTrainingScene : public TrainingScene_ {
 public:
  // Floors at the given depths (mm), the poses spread evenly over them.
  SynthTrainingScene(const std::vector<double>& floor_depths, float scale_min, float scale_max, uint64_t seed,
                     const TrainingVariety& variety = TrainingVariety());
  ~SynthTrainingScene() override;

  int FloorNum() const override { return static_cast<int>(floor_depths_.size()); }
  cv::Mat EmptyFrame(int floor, int index) const override;
  cv::Mat PoseFrame(uint64_t pose_seed, int rotation, int rot_num, int* floor, Posture* truth) const override;

 private:
  synth::SynthScene& Scene(int floor) const;

  std::vector<double> floor_depths_;
  float scale_min_;
  float scale_max_;
  uint64_t seed_;
  TrainingVariety variety_;
  mutable tbb::enumerable_thread_specific<std::vector<std::unique_ptr<synth::SynthScene>>> scenes_;
};

}  // namespace Training

#endif  // MOUSE_POSE_TRAINING_SYNTH_TRAINING_SCENE_H_
