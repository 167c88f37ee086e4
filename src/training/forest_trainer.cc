/*
 * TrainForest drives the run: it checks the options, writes the pixel tests shared by the trees,
 * learns one background per floor, then makes, grows and writes one tree at a time. Frames are
 * rendered and cut out in parallel, but their seeds come from the option seed with the tree, pose
 * and rotation numbers, and the results are joined in frame order, so the thread schedule leaves
 * no trace in the files. A tree's images and samples are dropped before the next tree's are made.
 * Only the body examples pile up across trees, and the three body models are trained from them at
 * the end.
 */
#include "training/forest_trainer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include "util/check.h"
#include "util/config.h"
#include "util/utility.h"

namespace Training {

namespace {

// Every training frame allocates and frees full-size images (about a
// megabyte each) on every worker. By default glibc hands each back to the
// kernel and faults fresh pages in for the next frame, which cost about a
// quarter of the training time; freed images are kept in the heap instead.
void KeepFreedImagesInTheHeap() {
#ifdef __GLIBC__
  // Blocks below 32 MiB now come from the heap instead of a mapping of their own; a 640 x 480
  // frame of 16-bit depths takes 614400 bytes. The trim threshold has to go up too, or a large
  // free stretch at the top of the heap would still go back to the kernel. Both settings hold for
  // the whole process and stay after training.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

// One progress line, rewritten in place; safe to call from any thread.
class ProgressLine {
 public:
  ProgressLine(bool show, std::string label) : show_(show), label_(std::move(label)) {}
  void Show(double share) {
    if (!show_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Truncation keeps the line at 99% until share reaches 1. Workers may arrive out of order, so
    // a percentage not above the last one printed is dropped. shown_ starts at -1 so that 0% still
    // prints.
    const int percent = static_cast<int>(100 * share);
    if (percent <= shown_) return;
    shown_ = percent;
    printf("\r%s %3d%%", label_.c_str(), percent);
    fflush(stdout);
  }
  // Prints 100% whatever Show reached last, and ends the line. Callers do this after the parallel
  // work has returned.
  void Done(const std::string& summary) {
    if (!show_) return;
    printf("\r%s 100%% %s\n", label_.c_str(), summary.c_str());
    fflush(stdout);
  }

 private:
  bool show_;
  std::string label_;
  std::mutex mutex_;
  int shown_ = -1;
};

}  // namespace

// Values not copied here, such as seed, threads, empty_frame_num and show_progress, keep the
// struct's defaults; a caller that wants others sets them afterwards.
ForestTrainOptions ForestTrainOptions::FromConfig() {
  const Config_* c = Config();
  ForestTrainOptions o;
  o.tree_num = c->tree_num;
  o.pose_num = c->pose_num;
  o.rot_num = c->rot_num;
  o.patch_sample_num = c->patch_sample_num;
  o.btest_num = c->btest_num;
  o.patch_size = c->patch_size;
  o.test_sub_num = c->test_sub_num;
  o.tree.level_max = c->level_max;
  o.tree.leaf_sample_min = c->leaf_sample_min;
  o.tree.vote_weight_max = c->vote_weight_max;
  o.tree.mshift_bandwidth_sq = c->mshift_bandwidth_sq;
  // The configuration holds lambda by joint number, the trainer by position in the top-view list:
  // entry j is the lambda of joint top[j]. The list is emptied first because push_back would
  // append behind entries already there and shift the positions.
  o.tree.lambda.clear();
  const int* top = GetTopJoints();
  for (int j = 0; j < kTopJointNum; ++j) o.tree.lambda.push_back(static_cast<float>(c->lambda.at(top[j])));
  o.btests_fpath = c->btests_fpath;
  o.tree_fpath = c->tree_fpath;
  o.end_classifier_fpath = c->end_classifier_fpath;
  o.height_model_fpath = c->height_model_fpath;
  o.curl_model_fpath = c->curl_model_fpath;
  return o;
}

// The position in the returned list is the floor number, by which MakeTreeSet finds the Localizer
// of a frame. A frame_num of zero or less still renders one frame.
FloorLocalizers LearnBackgrounds(const TrainingScene_& scene, int frame_num) {
  FloorLocalizers localizers;
  for (int floor = 0; floor < scene.FloorNum(); ++floor) {
    std::vector<cv::Mat> frames(std::max(frame_num, 1));
    // Only the rendering runs in parallel, each task filling a slot of its own. The frames are
    // then added in index order, with MakeModel after the last, so the model does not depend on
    // which thread finished first.
    tbb::parallel_for(0, static_cast<int>(frames.size()), [&](int i) { frames[i] = scene.EmptyFrame(floor, i); });
    localizers.push_back(std::make_unique<Localizer>(480, 640));
    for (const cv::Mat& frame : frames) localizers.back()->AddToModel(&frame);
    localizers.back()->MakeModel();
  }
  return localizers;
}

namespace {

// The mouse's points as the estimator sees them, and the end classifier's,
// the height model's and the curl model's examples of its axis (each where
// options name its file).
void AddFrameBodyExamples(const cv::Mat& mouse, const cv::Rect& box, float floor_depth_mm, const Ogre::Vector3* joints,
                          const ForestTrainOptions& options, TrainSet* set) {
  // Pixels at kBkgDepth are what the extraction left out; the others become points in the same
  // training coordinates as joints.
  std::vector<Ogre::Vector3> points;
  for (int r = box.y; r < box.y + box.height; ++r) {
    const uint16_t* row = mouse.ptr<uint16_t>(r);
    for (int c = box.x; c < box.x + box.width; ++c) {
      if (row[c] != kBkgDepth) points.push_back(PixelToTraining(c, r, row[c]));
    }
  }
  const EndSplit::BodyAxis axis = EndSplit::FindBodyAxis(points);
  // Such a frame gives no body example of any kind. The pixel samples that AddTrainFrame has
  // already stored for it stay, so a tree may have more images than body examples.
  if (!axis.valid || floor_depth_mm <= 0) return;
  if (!options.end_classifier_fpath.empty()) {
    EndSplit::AddEndExamples(axis, points, floor_depth_mm, joints[kNoseJoint], joints[kTailBaseJoint],
                             &set->end_examples);
  }
  // The true joints decide which end of the axis is the head, so the height and curl examples do
  // not depend on a classifier's guess. body only points at axis and points, and is good for this
  // call alone.
  const int head_sense = EndSplit::TrueHeadSense(axis, joints[kNoseJoint], joints[kTailBaseJoint]);
  const JointHeight::BodyView body{&axis, &points, floor_depth_mm, head_sense};
  if (!options.height_model_fpath.empty()) set->height_examples.push_back(JointHeight::MeasureBody(body, joints));
  if (!options.curl_model_fpath.empty()) set->curl_examples.push_back(CurledHead::MeasureCurl(body, joints));
}

}  // namespace

TrainSet MakeTreeSet(const TrainingScene_& scene, const FloorLocalizers& localizers,
                     const ForestTrainOptions& options, int tree, int* empty_mouse_frames) {
  const int rot_num = std::max(options.rot_num, 1);
  const int frame_num = options.pose_num * rot_num;
  const int margin = options.patch_size / 2 + 1;
  // Gives each tree its own poses from the one option seed. TrainForest mixes in 0x7000 instead
  // for growing, so the frames and the growing of a tree start from different numbers.
  const uint64_t tree_stream = MixSeed(options.seed, 0xF00D + static_cast<uint64_t>(tree));
  ProgressLine progress(options.show_progress,
                        Utility::AddToStr("Tree %d/%d: frames  ", tree + 1, options.tree_num));
  std::atomic<int> done{0};
  std::atomic<int> empty{0};

  // Each frame's samples land in a set of their own; joining them in frame
  // order keeps the result independent of the thread schedule.
  std::vector<TrainSet> parts(frame_num);
  tbb::parallel_for(0, frame_num, [&](int f) {
    const int pose = f / rot_num, rotation = f % rot_num;
    // The rotations of a pose share this seed: with rot_num 4, frames 4 to 7 are pose 1, and frame
    // 6 is its rotation 2. Seeds come from these numbers and not from a shared generator, because
    // the tasks run in no fixed order.
    const uint64_t pose_seed = MixSeed(tree_stream, static_cast<uint64_t>(pose));
    Posture truth;
    int floor = 0;
    auto depth = std::make_unique<cv::Mat>(scene.PoseFrame(pose_seed, rotation, rot_num, &floor, &truth));
    // Frames on the same floor use one Localizer from several threads, so the calls made on it
    // here must leave its model as it is.
    Localizer& localizer = *localizers.at(static_cast<size_t>(floor));
    localizer.RemoveBackground(depth.get());
    cv::Rect box(0, 0, 0, 0);
    // The mouse is known to be there: a rearing or small one is kept down to
    // the floor that tracking keeps a found mouse at.
    const std::unique_ptr<cv::Mat> mouse =
        localizer.ExtractRegion(std::move(depth), Config()->mouse_keep_area_min, box, nullptr);
    Ogre::Vector3 joints[kJointNum];
    for (int j = 0; j < kJointNum; ++j) joints[j] = CameraToTraining(truth.joints[j]);
    // The rotation is mixed in as well, so the views of one pose do not repeat the same pixel
    // draws.
    Rng rng(MixSeed(pose_seed, 0x5A + static_cast<uint64_t>(rotation)));
    // The box is tested first: with no region found, AddTrainFrame is not called and mouse is not
    // dereferenced. A region that yields no sample counts as an empty frame too.
    if (box.area() == 0 ||
        AddTrainFrame(*mouse, box, joints, options.patch_sample_num, margin, rng, &parts[f]) == 0) {
      ++empty;
    } else if (!options.end_classifier_fpath.empty() || !options.height_model_fpath.empty() ||
               !options.curl_model_fpath.empty()) {
      AddFrameBodyExamples(*mouse, box, EndSplit::FloorDepthUnder(localizer.bkg_mat, box), joints, options,
                           &parts[f]);
    }
    progress.Show(static_cast<double>(++done) / frame_num);
  });

  TrainSet set;
  for (TrainSet& part : parts) {
    // Samples name their image by its index within their own part, so they move up by the images
    // joined before: with 5 already in, image 0 becomes 5. base must be taken before this part's
    // images are appended.
    const int base = static_cast<int>(set.images.size());
    for (cv::Mat& image : part.images) set.images.push_back(image);
    for (TrainSample& s : part.samples) {
      s.image += base;
      set.samples.push_back(s);
    }
    set.end_examples.insert(set.end_examples.end(), part.end_examples.begin(), part.end_examples.end());
    set.height_examples.insert(set.height_examples.end(), part.height_examples.begin(), part.height_examples.end());
    set.curl_examples.insert(set.curl_examples.end(), part.curl_examples.begin(), part.curl_examples.end());
    // Releases the part once it is joined, or samples and examples would be held twice until the
    // end. The pixels live on, since a copied cv::Mat shares its buffer.
    part = TrainSet();
  }
  progress.Done(Utility::AddToStr("(%d frames, %zu samples)", frame_num, set.samples.size()));
  *empty_mouse_frames += empty;
  return set;
}

// The conditions state what must hold, so a NaN in a float option fails its comparison and stops
// as well. empty_frame_num and threads are not checked: LearnBackgrounds raises the first to at
// least 1, and a thread count of zero or less sets no limit.
void CheckOptions(const ForestTrainOptions& o) {
  CHECK_COND_MSG(o.tree_num > 0, "tree_num must be positive, got %d", o.tree_num);
  CHECK_COND_MSG(o.pose_num > 0, "pose_num must be positive, got %d", o.pose_num);
  CHECK_COND_MSG(o.rot_num > 0, "rot_num must be positive, got %d", o.rot_num);
  CHECK_COND_MSG(o.patch_sample_num > 0, "patch_sample_num must be positive, got %d", o.patch_sample_num);
  CHECK_COND_MSG(o.btest_num > 0, "btest_num must be positive, got %d", o.btest_num);
  CHECK_COND_MSG(o.patch_size >= 2 && o.patch_size <= 200, "patch_size must lie in 2..200, got %d", o.patch_size);
  CHECK_COND_MSG(o.tree.level_max >= 0 && o.tree.level_max <= 60, "level_max must lie in 0..60, got %d",
                 o.tree.level_max);
  CHECK_COND_MSG(o.tree.leaf_sample_min > 0, "leaf_sample_min must be positive, got %d", o.tree.leaf_sample_min);
  CHECK_COND_MSG(o.tree.vote_weight_max > 0, "vote_weight_max must be positive, got %g",
                 static_cast<double>(o.tree.vote_weight_max));
  CHECK_COND_MSG(o.tree.mshift_bandwidth_sq > 0, "mshift_bandwidth_sq must be positive, got %g",
                 static_cast<double>(o.tree.mshift_bandwidth_sq));
  for (float lambda : o.tree.lambda) {
    CHECK_COND_MSG(lambda > 0, "every lambda of a top-view joint must be positive, got %g",
                   static_cast<double>(lambda));
  }
}

namespace {

// A body model trained beside the trees goes to path; with none (too few
// bodies), one left there by an earlier forest is removed: it must not stand
// for this one. used and given: the bodies it learned from and those it had.
template <typename Model>
void WriteBodyModel(const std::unique_ptr<Model>& model, const std::string& path, size_t used, size_t given,
                    const char* without, const ForestTrainOptions& options, ProgressLine* progress) {
  if (model == nullptr) {
    // With an error_code, remove does not throw on a filesystem error, and a path with no file is
    // no error at all.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    progress->Done(Utility::AddToStr("(too few bodies: %zu; %s)", given, without));
    return;
  }
  progress->Done(Utility::AddToStr("(%zu bodies)", used));
  if (options.show_progress) printf("Writing: %s\n", path.c_str());
  model->Save(path);
}

// Halving turns examples into bodies: 96 examples are 48 bodies. Train runs while the arguments
// are evaluated, so the outcome is known before WriteBodyModel touches an older file.
void TrainEndClassifier(const std::vector<EndSplit::EndExample>& examples, const ForestTrainOptions& options) {
  ProgressLine progress(options.show_progress, "End classifier: training");
  // Two examples a body, one reading towards each end.
  WriteBodyModel(EndSplit::EndClassifier::Train(examples), options.end_classifier_fpath,
                 std::min(examples.size(), EndSplit::kEndExamplesMax) / 2, examples.size() / 2,
                 "the end split keeps to its rules", options, &progress);
}

// One example stands for one body here, so the counts are not halved. Beyond kExamplesMax the
// summary names the cap, not the number given.
void FitHeightModel(const std::vector<JointHeight::HeightExample>& examples, const ForestTrainOptions& options) {
  ProgressLine progress(options.show_progress, "Height model: fitting");
  WriteBodyModel(JointHeight::HeightModel::Fit(examples), options.height_model_fpath,
                 std::min(examples.size(), JointHeight::HeightModel::kExamplesMax), examples.size(),
                 "the joints keep the forest's heights", options, &progress);
}

void FitCurlModel(const std::vector<CurledHead::CurlExample>& examples, const ForestTrainOptions& options) {
  ProgressLine progress(options.show_progress, "Curl model: fitting");
  WriteBodyModel(CurledHead::CurlModel::Fit(examples), options.curl_model_fpath,
                 std::min(examples.size(), CurledHead::CurlModel::kExamplesMax), examples.size(),
                 "a curled head keeps the forest's joints", options, &progress);
}

}  // namespace

ForestTrainReport TrainForest(const TrainingScene_& scene, const ForestTrainOptions& options) {
  // Comes before the first write, so unusable options leave the files of an earlier forest as they
  // were.
  CheckOptions(options);
  KeepFreedImagesInTheHeap();
  Utility::Timer timer;
  timer.Start();
  // The limit lasts as long as this object. Declared at function level, it covers the parallel
  // loops below and is lifted on return.
  std::unique_ptr<tbb::global_control> limit;
  if (options.threads > 0) {
    limit.reset(new tbb::global_control(tbb::global_control::max_allowed_parallelism, options.threads));
  }
  ForestTrainReport report;

  const std::vector<PixelTest> tests = MakeRandomTests(options.btest_num, options.patch_size, options.seed);
  if (options.show_progress) printf("Writing: %s (%d tests)\n", options.btests_fpath.c_str(), options.btest_num);
  WriteTestFile(tests, options.btests_fpath);

  if (options.show_progress) {
    printf("Learning the background from %d empty frames%s\n", options.empty_frame_num,
           scene.FloorNum() > 1 ? Utility::AddToStr(" on each of %d floors", scene.FloorNum()).c_str() : "");
  }
  const FloorLocalizers localizers = LearnBackgrounds(scene, options.empty_frame_num);

  std::vector<EndSplit::EndExample> end_examples;
  std::vector<JointHeight::HeightExample> height_examples;
  std::vector<CurledHead::CurlExample> curl_examples;
  for (int t = 0; t < options.tree_num; ++t) {
    TrainSet set = MakeTreeSet(scene, localizers, options, t, &report.empty_mouse_frames);
    end_examples.insert(end_examples.end(), set.end_examples.begin(), set.end_examples.end());
    height_examples.insert(height_examples.end(), set.height_examples.begin(), set.height_examples.end());
    curl_examples.insert(curl_examples.end(), set.curl_examples.begin(), set.curl_examples.end());
    report.frame_num += options.pose_num * std::max(options.rot_num, 1);
    report.sample_num += static_cast<long>(set.samples.size());

    OjrTrainOptions tree_options = options.tree;
    // Replaces any seed set in options.tree, so the growing follows options.seed and the tree
    // number.
    tree_options.seed = MixSeed(options.seed, 0x7000 + static_cast<uint64_t>(t));
    ProgressLine progress(options.show_progress, Utility::AddToStr("Tree %d/%d: growing", t + 1, options.tree_num));
    const TrainedTree tree = TrainOjrTree(set, tests, tree_options, [&](double share) { progress.Show(share); });
    // The pattern must take two integers in this order: /tree_%d_%d.bin with test_sub_num 3 and
    // tree 0 gives /tree_3_0.bin.
    const std::string path = Utility::AddToStr(options.tree_fpath.c_str(), options.test_sub_num, t);
    progress.Done(Utility::AddToStr("(%zu nodes, %d leaves, depth %d)", tree.nodes.size(), tree.LeafNum(),
                                    tree.Depth()));
    if (options.show_progress) printf("Writing: %s\n", path.c_str());
    WriteTreeFile(tree, path);
    report.node_num += static_cast<int>(tree.nodes.size());
    report.leaf_num += tree.LeafNum();
    report.depth_max = std::max(report.depth_max, tree.Depth());
  }
  // An empty path switches a model off altogether: nothing is trained, and no older file is
  // removed.
  if (!options.end_classifier_fpath.empty()) TrainEndClassifier(end_examples, options);
  if (!options.height_model_fpath.empty()) FitHeightModel(height_examples, options);
  if (!options.curl_model_fpath.empty()) FitCurlModel(curl_examples, options);
  timer.Stop();
  report.seconds = timer.GetSec();
  if (options.show_progress) {
    printf("Trained %d trees from %d frames (%ld samples) in %.1f s\n", options.tree_num, report.frame_num,
           report.sample_num, report.seconds);
    if (report.empty_mouse_frames > 0) printf("Frames without a mouse: %d\n", report.empty_mouse_frames);
    fflush(stdout);
  }
  return report;
}

}  // namespace Training
