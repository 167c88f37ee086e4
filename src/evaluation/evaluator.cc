#include "evaluation/evaluator.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "estimation/poser.h"
#include "localization/localizer.h"
#include "training/train_set.h"
#include "util/check.h"
#include "util/utility.h"

namespace Evaluation {

namespace {

cv::Mat ReadFrame(const EvalOptions& options, int index) {
  const std::string path = Utility::AddToStr(options.depth_fpath_fmt.c_str(), index);
  cv::Mat depth = Utility::ReadDepthImage(path);
  CHECK_COND_MSG(!depth.empty() && depth.type() == CV_16UC1 && depth.rows == 480 && depth.cols == 640,
                 "cannot read a 480 x 640 16-bit depth image from %s", path.c_str());
  return depth;
}

bool HasMouse(const Posture& truth) {
  for (const Ogre::Vector3& joint : truth.joints) {
    if (joint != Ogre::Vector3::ZERO) return true;
  }
  return false;
}

}  // namespace

PoseMetrics EvaluateCapture(Poser& poser, const std::vector<Posture>& truth, const EvalOptions& options) {
  PoseMetrics metrics;
  Localizer localizer(480, 640);
  for (int i = 0; i < options.background_frames; ++i) {
    const cv::Mat depth = ReadFrame(options, i);
    localizer.AddToModel(&depth);
  }
  localizer.MakeModel();

  const int truth_num = static_cast<int>(truth.size());
  int end = truth_num;
  if (options.frame_max > 0) end = std::min(end, options.first_frame + options.frame_max);
  const int total = std::max(end - options.first_frame, 0);
  double seconds = 0;
  for (int i = options.first_frame; i < end; ++i) {
    if (!HasMouse(truth[i])) continue;
    auto depth = std::make_unique<cv::Mat>(ReadFrame(options, i));
    Utility::Timer timer;
    timer.Start();
    localizer.RemoveBackground(depth.get());
    cv::Rect box(0, 0, 0, 0);
    const std::unique_ptr<cv::Mat> mouse = localizer.ExtractMouse(std::move(depth), box);
    PoseEstimate estimate;
    poser.EstimateDetailed(*mouse, &estimate);
    timer.Stop();
    seconds += timer.GetSec();

    Ogre::Vector3 truth_training[kJointNum];
    for (int j = 0; j < kJointNum; ++j) truth_training[j] = Training::CameraToTraining(truth[i].joints[j]);
    metrics.AddFrame(estimate.pixel_count > 0 ? estimate.joints : nullptr, truth_training);
    if (options.show_progress && (i - options.first_frame) % 10 == 0) {
      printf("\rEvaluating: frame %d (%d of %d)", i, i - options.first_frame + 1, total);
      fflush(stdout);
    }
  }
  if (options.show_progress) printf("\rEvaluated %d frames%30s\n", metrics.FrameNum(), "");
  metrics.SetProcessingTime(seconds);
  return metrics;
}

}  // namespace Evaluation
