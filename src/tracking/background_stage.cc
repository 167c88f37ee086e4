/*
 * Chooses the frames the background is learned from, builds or loads the model, and reports what
 * was found in it. Control runs from PlanBackground through LearnBackground to StillBodyWarning
 * and BackgroundJson, with the plan and the result handed along. Plans hold positions in the
 * FrameSource, while the warning and the JSON show capture numbers, which can skip dropped frames.
 * Failures travel as text in *error, which must be empty when LearnBackground is called, because
 * text already in it counts as a failure.
 */
#include "tracking/background_stage.h"

#include <opencv2/imgproc.hpp>

#include "capture/png_reader.h"
#include "tracking/ordered_pipeline.h"
#include "tracking/recording_gaps.h"
#include "util/utility.h"

namespace Tracking {

namespace {

// Learning frames are kept at a quarter of their size to name, afterwards,
// those that show a still body.
constexpr int kThumbnailShrink = 4;

// One frame on its way through RunInOrder. A failed read leaves its text in the item, so that only
// the last step writes the caller's *error.
struct LearnItem {
  int frame = -1;
  cv::Mat depth;
  std::string error;
};

// Runs of consecutive learning frames (by their index in `frames`) that show the body.
std::vector<std::pair<int, int>> StillFrames(const std::vector<cv::Mat>& thumbnails, const std::vector<int>& positions,
                                             const FrameSource& source, const cv::Mat& background,
                                             const StillBody& body) {
  // thumbnails[i] belongs to positions[i]. With samples numbered 0, 50, 100 and 150 and the body
  // in all but the third, the runs are {0, 50} and {150, 150}; frames between two samples are not
  // looked at.
  std::vector<std::pair<int, int>> runs;
  bool in_run = false;
  for (size_t i = 0; i < thumbnails.size(); ++i) {
    const bool shows = ShowsStillBody(thumbnails[i], background, body);
    const int number = source.number(positions[i]);
    if (shows && !in_run) runs.push_back({number, number});
    if (shows) runs.back().second = number;
    in_run = shows;
  }
  return runs;
}

}  // namespace

BackgroundPlan PlanBackground(BackgroundStart start, const std::string& file, const FrameSource& source,
                              std::string* error) {
  BackgroundPlan plan;
  plan.start = start;
  plan.file = file;
  const int count = source.frame_count();
  if (start == BackgroundStart::kSpread) {
    const int n = std::min(count, kBackgroundLearnFrames);
    // Rounding down spreads the picks evenly and keeps the last one below count: 10 frames with n
    // = 4 give 0, 2, 5 and 7. The product is formed in long long because it can outgrow an int. An
    // empty recording gives n = 0, so the division is not reached.
    for (int i = 0; i < n; ++i) plan.learn_frames.push_back(static_cast<int>(static_cast<long long>(i) * count / n));
    if (count == 0) *error = "no depth frames";
    return plan;
  }
  const bool from_file = start == BackgroundStart::kFile;
  // A stored image needs no learning frames, so the learning length passed is 0 and learn_frames
  // stays empty.
  const FramePhases phases = SplitPhases(source, from_file ? 0 : kBackgroundLearnFrames, from_file, error);
  if (!from_file) plan.learn_frames = FrameRange(0, phases.learn_frames);
  plan.first_tracked = phases.first_tracked;
  return plan;
}

bool LearnBackground(tbb::task_arena& arena, FrameSource* source, const BackgroundPlan& plan, Localizer* localizer,
                     BackgroundResult* result, std::string* error) {
  // The empty-start and file ways also read the capture before the first
  // tracked one (the capture that makes or loads the model), as the live program does.
  cv::Mat stored;
  // Read first, so that an unusable image fails before any frame is decoded.
  if (plan.start == BackgroundStart::kFile && !ReadBackgroundImage(plan.file, &stored, error)) return false;
  std::vector<int> frames = plan.learn_frames;
  if (plan.start != BackgroundStart::kSpread && plan.first_tracked > 0) frames.push_back(plan.first_tracked - 1);
  const size_t learn_num = plan.learn_frames.size();
  std::vector<cv::Mat> thumbnails;
  // A sequential source is read in the first step, which takes the frames in order; other sources
  // are read in the second, where workers can decode in parallel.
  const bool in_order = source->sequential();
  auto read = [source](LearnItem* item) { source->ReadDepth(item->frame, &item->depth, &item->error); };
  RunInOrder<LearnItem>(
      arena, frames,
      [&](LearnItem* item) {
        if (in_order) read(item);
      },
      [&](LearnItem* item) {
        if (!in_order) read(item);
      },
      [&](LearnItem* item) {
        if (!item->error.empty()) {
          *error = item->error;
          return false;
        }
        // The capture added after the learning frames is read, so an error in it is reported, but
        // it is not counted into the model. The count continues from result->frames_read, which
        // must therefore be 0 on entry. With a stored image learn_num is 0 and no frame is
        // counted.
        if (static_cast<size_t>(result->frames_read++) >= learn_num) return true;
        localizer->AddToModel(&item->depth);
        if (plan.start == BackgroundStart::kSpread) {
          thumbnails.emplace_back();
          // Nearest-neighbour sampling keeps measured depths; averaging would invent values
          // between body and floor along the edges.
          cv::resize(item->depth, thumbnails.back(), cv::Size(), 1.0 / kThumbnailShrink, 1.0 / kThumbnailShrink,
                     cv::INTER_NEAREST);
        }
        return true;
      });
  if (error->empty() && StopRequested()) *error = "interrupted while learning the background";
  // Learning has moved a sequential source forward, and tracking reads it again from the first
  // frame.
  if (error->empty() && in_order) source->Restart(error);
  if (!error->empty()) return false;
  if (plan.start == BackgroundStart::kFile) {
    localizer->bkg_mat = stored;
    return true;
  }
  localizer->MakeModel();
  if (plan.start == BackgroundStart::kSpread) {
    // The order matters: StillFrames compares the thumbnails with the background as learned, body
    // included, so it runs before RestoreFloorUnder puts the floor back.
    result->still_body = FindStillBody(*localizer, static_cast<int>(learn_num));
    result->still_frames = StillFrames(thumbnails, plan.learn_frames, *source, localizer->bkg_mat, result->still_body);
    result->floor_restored_px = RestoreFloorUnder(result->still_body, localizer);
  }
  return true;
}

std::string StillBodyWarning(const BackgroundResult& result) {
  if (!result.still_body.found) return "";
  std::string frames;
  for (const auto& run : result.still_frames) {
    if (!frames.empty()) frames += ", ";
    // Runs {0, 50} and {150, 150} become "0-50, 150".
    frames += run.first == run.second ? std::to_string(run.first)
                                      : std::to_string(run.first) + "-" + std::to_string(run.second);
  }
  // The right and bottom edges of a Rect are exclusive, hence the - 1 in the message: x 10 with
  // width 5 is shown as 10-14.
  const cv::Rect& box = result.still_body.box;
  return Utility::AddToStr(
      "the learned background held a mouse-sized body (%d pixels at x %d-%d, y %d-%d): the mouse sat still "
      "there for most of the recording (seen there in the sampled frames %s); the floor under it was put back "
      "from the frames in which it was elsewhere (%d pixels); check those frames, or track with --empty-start "
      "or --background FILE if the recording has an empty cage",
      result.still_body.area_px, box.x, box.x + box.width - 1, box.y, box.y + box.height - 1,
      frames.empty() ? "none" : frames.c_str(), result.floor_restored_px);
}

nlohmann::json BackgroundJson(const BackgroundPlan& plan, const FrameSource& source, const BackgroundResult& result) {
  if (plan.start == BackgroundStart::kFile) return {{"source", "file"}, {"path", plan.file}};
  nlohmann::json json = {{"source", "learned"}};
  if (plan.start == BackgroundStart::kEmptyStart) {
    // front() and back() are undefined on an empty vector, so a plan without frames gives an empty
    // array.
    json["frames"] = plan.learn_frames.empty() ? nlohmann::json::array()
                                               : nlohmann::json{source.number(plan.learn_frames.front()),
                                                                source.number(plan.learn_frames.back())};
    json["model_frame"] = kBackgroundLearnFrames;
    return json;
  }
  json["spread_over_recording"] = true;
  json["frames_learned"] = plan.learn_frames.size();
  json["frames"] = plan.learn_frames.empty() ? nlohmann::json::array()
                                             : nlohmann::json{source.number(plan.learn_frames.front()),
                                                              source.number(plan.learn_frames.back())};
  nlohmann::json still = {{"found", result.still_body.found}};
  if (result.still_body.found) {
    const cv::Rect& b = result.still_body.box;
    still["area_px"] = result.still_body.area_px;
    still["box"] = {b.x, b.y, b.width, b.height};
    still["floor_restored_px"] = result.floor_restored_px;
    // Set before the loop so that it is written as [] when there are no runs; each run then
    // becomes an inner [first, last] array.
    still["frames"] = nlohmann::json::array();
    for (const auto& run : result.still_frames) still["frames"].push_back({run.first, run.second});
  }
  json["still_body"] = still;
  return json;
}

}  // namespace Tracking
