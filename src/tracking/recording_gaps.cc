/*
 * Decides how a recording with missing frames is used and reports what is missing. SplitPhases
 * divides the positions into learning and tracking, while the other two functions put the same gap
 * list into a warning and into the summary.
 */
#include "tracking/recording_gaps.h"

#include <cstdio>

#include "util/utility.h"

namespace Tracking {

namespace {

// Gaps named in the warning; the rest are only counted (all are in summary.json).
constexpr size_t kGapsNamed = 5;

int MissingFrames(const std::vector<FrameGap>& gaps) {
  int missing = 0;
  for (const FrameGap& gap : gaps) missing += gap.size();
  return missing;
}

}  // namespace

FramePhases SplitPhases(const FrameSource& source, int model_frame, bool load_background, std::string* error) {
  FramePhases phases;
  const int total = source.frame_count();
  // The model frame itself is stepped over but not counted. With model_frame 100 and no gaps,
  // learn_frames is 100 and first_tracked is 101; if number 100 is missing, first_tracked is 100.
  while (phases.first_tracked < total && source.number(phases.first_tracked) <= model_frame) {
    if (source.number(phases.first_tracked) < model_frame) ++phases.learn_frames;
    ++phases.first_tracked;
  }
  // Doubling avoids a rounded half: of 100 frames, 50 are enough and 49 are not. *error is written
  // only on failure, so the caller should pass it in empty; the phases are returned either way.
  if (!load_background && 2 * phases.learn_frames < model_frame) {
    *error = Utility::AddToStr("only %d of the %d frames that teach the background (0-%d) are present",
                               phases.learn_frames, model_frame, model_frame - 1);
  } else if (phases.first_tracked >= total) {
    *error = Utility::AddToStr("%d depth frames, nothing to track (tracking starts after frame %d)", total,
                               model_frame);
  }
  return phases;
}

void WarnAboutGaps(const std::string& recording, const std::vector<FrameGap>& gaps) {
  if (gaps.empty()) return;
  std::string named;
  for (size_t i = 0; i < gaps.size() && i < kGapsNamed; ++i) named += (i ? ", " : "") + DescribeGap(gaps[i]);
  // Seven gaps give five names and "and 2 more".
  if (gaps.size() > kGapsNamed) named += Utility::AddToStr(" and %zu more", gaps.size() - kGapsNamed);
  fprintf(stderr, "Warning: recording %s: %d frames missing in %zu gaps (%s); tracked around them, see summary.json\n",
          recording.c_str(), MissingFrames(gaps), gaps.size(), named.c_str());
  fflush(stderr);
}

void AddRecordingFacts(const FrameSource& source, double fps, nlohmann::json* summary) {
  nlohmann::json gaps = nlohmann::json::array();
  for (const FrameGap& gap : source.gaps()) {
    gaps.push_back({{"first", gap.first}, {"last", gap.last}, {"frames", gap.size()}});
  }
  (*summary)["frames_missing"] = MissingFrames(source.gaps());
  (*summary)["gaps"] = gaps;
  nlohmann::json time = {{"source", source.time_source()}};
  // The rate is recorded only when the times were derived from it.
  if (source.time_source() == "fps") time["fps"] = fps;
  (*summary)["time"] = time;
}

}  // namespace Tracking
