// The background of a recording in batch tracking, three ways:
//  - spread (the default): learned from frames spread over the whole
//    recording, so a mouse present from the first frame is not learned as
//    background unless it sat still for most of the recording; tracking runs
//    from frame 0. The learned model is then checked for a mouse-sized body
//    left in it (localization/still_body.h): the learning frames that show
//    it are named, and the floor under it is put back from the frames in
//    which the mouse was elsewhere.
//  - empty start: frames 0..98 show the empty cage, capture 99 makes the
//    model, tracking runs from frame 100 (the live program's way).
//  - file: a stored image of the empty cage; tracking runs from frame 1.
#ifndef MOUSE_POSE_TRACKING_BACKGROUND_STAGE_H_
#define MOUSE_POSE_TRACKING_BACKGROUND_STAGE_H_

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <oneapi/tbb/task_arena.h>

#include "localization/localizer.h"
#include "localization/still_body.h"
#include "tracking/recording.h"

namespace Tracking {

enum class BackgroundStart { kSpread, kEmptyStart, kFile };

struct BackgroundPlan {
  BackgroundStart start = BackgroundStart::kSpread;
  std::string file;               // for kFile
  std::vector<int> learn_frames;  // counted into the model, in this order
  int first_tracked_frame = 0;
};

// The plan for a recording of frame_count frames. Spread: kBackgroundLearnFrames
// frames evenly over the recording (all of them when it is shorter).
BackgroundPlan PlanBackground(BackgroundStart start, const std::string& file, int frame_count);

struct BackgroundResult {
  int frames_read = 0;
  StillBody still_body;                      // spread only
  std::vector<std::pair<int, int>> still_frames;  // learning frames showing it, as runs [first, last]
  int floor_restored_px = 0;                 // background pixels put back to the floor under it
};

// Learns (or reads) the background into *localizer as the plan says, decoding
// in parallel in `arena`. False with *error (naming the file) on failure or
// interruption.
bool LearnBackground(tbb::task_arena& arena, const Recording& recording, const BackgroundPlan& plan,
                     Localizer* localizer, BackgroundResult* result, std::string* error);

// The warning printed and stored when a still body is found; empty otherwise.
std::string StillBodyWarning(const BackgroundResult& result);

// The "background" object of summary.json.
nlohmann::json BackgroundJson(const BackgroundPlan& plan, const BackgroundResult& result);

}  // namespace Tracking

#endif  // MOUSE_POSE_TRACKING_BACKGROUND_STAGE_H_
