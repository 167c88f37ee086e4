// Trains the whole forest the estimator loads: the shared binary-test file,
// tree_num tree files, the end classifier (estimation/end_classifier.h), the
// height model (estimation/height_model.h) and the curl model
// (estimation/curl_model.h), all trained on the trees' frames once the trees
// are grown.
//
// Training frames take the road of a live frame: the background is learned from
// empty-cage frames (Localizer::AddToModel, MakeModel), and every labelled frame
// goes through RemoveBackground and the mouse extraction before its pixels are
// sampled (down to the area floor of a found mouse, mouse_keep_area_min, as
// tracking keeps it), so the trees see exactly the pixels the estimator will see. Tree t draws its
// own pose_num poses, each seen at rot_num headings, and patch_sample_num pixels
// of each frame.
//
// Everything random derives from one seed, and the frames and trees come out
// the same for any number of threads.
#ifndef MOUSE_POSE_TRAINING_FOREST_TRAINER_H_
#define MOUSE_POSE_TRAINING_FOREST_TRAINER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "localization/localizer.h"
#include "skeleton/mouse.h"
#include "training/ojr_trainer.h"

namespace Training {

// Where labelled depth frames come from (the synthetic cage, or a hand-made
// scene in tests). A scene may place its cage at several distances from the
// camera ("floors"); each floor has a background of its own. Both frame
// operations are called from several threads at once.
class TrainingScene_ {
 public:
  virtual ~TrainingScene_() = default;
  virtual int FloorNum() const { return 1; }
  // A CV_16UC1 frame of the empty cage on floor `floor`; index varies the
  // sensor noise.
  virtual cv::Mat EmptyFrame(int floor, int index) const = 0;
  // A CV_16UC1 frame of the mouse in the random pose drawn from pose_seed,
  // turned to heading number `rotation` of rot_num evenly spread headings.
  // floor: set to the floor the pose was drawn on; truth: the 26 joints in
  // the camera frame (mm).
  virtual cv::Mat PoseFrame(uint64_t pose_seed, int rotation, int rot_num, int* floor, Posture* truth) const = 0;
};

// One background model per floor of a scene.
using FloorLocalizers = std::vector<std::unique_ptr<Localizer>>;

struct ForestTrainOptions {
  int tree_num = 3;
  int pose_num = 100;
  int rot_num = 4;
  int patch_sample_num = 200;
  int btest_num = 2000;
  int patch_size = 60;
  int test_sub_num = 0;
  int empty_frame_num = 30;  // frames that teach the background
  OjrTrainOptions tree;
  uint64_t seed = 1;
  int threads = 0;  // 0: all cores
  bool show_progress = true;
  std::string btests_fpath;  // binary-test file
  std::string tree_fpath;    // printf pattern: test_sub_num, then the tree index
  // The end classifier, the height model and the curl model trained on the
  // trees' frames; none when empty.
  std::string end_classifier_fpath;
  std::string height_model_fpath;
  std::string curl_model_fpath;

  // The configuration's values (Config() must have been read).
  static ForestTrainOptions FromConfig();
};

struct ForestTrainReport {
  double seconds = 0;
  long sample_num = 0;  // over all trees
  int frame_num = 0;    // labelled frames rendered
  int empty_mouse_frames = 0;  // frames in which no mouse was found
  int node_num = 0;
  int leaf_num = 0;
  int depth_max = 0;
};

// Stops with a message naming the value when an option cannot train a forest.
void CheckOptions(const ForestTrainOptions& options);

ForestTrainReport TrainForest(const TrainingScene_& scene, const ForestTrainOptions& options);

// The background of every floor of the scene, each learned from frame_num of
// its empty frames.
FloorLocalizers LearnBackgrounds(const TrainingScene_& scene, int frame_num);

// Frames and samples of one tree, each through its floor's background removal
// and mouse extraction, with the end classifier's examples of those frames when
// options name a classifier file.
// Adds the frames without a mouse to *empty_mouse_frames.
TrainSet MakeTreeSet(const TrainingScene_& scene, const FloorLocalizers& localizers,
                     const ForestTrainOptions& options, int tree, int* empty_mouse_frames);

}  // namespace Training

#endif  // MOUSE_POSE_TRAINING_FOREST_TRAINER_H_
