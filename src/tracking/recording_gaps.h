// What tracking does with the frames a camera dropped: the frames present
// before the first tracked number teach the background, the others are
// tracked; the gaps are warned about once and listed in summary.json. A
// recording is refused only when too little of it is left to use.
#ifndef MOUSE_POSE_TRACKING_RECORDING_GAPS_H_
#define MOUSE_POSE_TRACKING_RECORDING_GAPS_H_

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tracking/frame_source.h"

namespace Tracking {

struct FramePhases {
  int first_tracked = 0;  // position of the first frame numbered after model_frame
  int learn_frames = 0;   // frames present numbered below model_frame
};

// Splits the source's positions at the model frame. Sets *error (naming the
// recording) when fewer than half of the frames that teach the background are
// present (unless a stored background is used) or no frame is left to track.
FramePhases SplitPhases(const FrameSource& source, int model_frame, bool load_background, std::string* error);

// One line on standard error for a recording with gaps (none without).
void WarnAboutGaps(const std::string& recording, const std::vector<FrameGap>& gaps);

// Adds "frames_missing", "gaps" ([{first, last, frames}]) and "time" ({source,
// fps}) to a recording's summary.
void AddRecordingFacts(const FrameSource& source, double fps, nlohmann::json* summary);

}  // namespace Tracking

#endif  // MOUSE_POSE_TRACKING_RECORDING_GAPS_H_
