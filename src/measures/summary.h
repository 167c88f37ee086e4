// The figures of one tracked recording, from its per-frame measures: what
// summary.json (under "behaviour"), summary.csv and the study table hold.
// Times count one frame period (time_base.h) per frame.
#ifndef MOUSE_POSE_MEASURES_SUMMARY_H_
#define MOUSE_POSE_MEASURES_SUMMARY_H_

#include <string>
#include <vector>

#include "measures/measures.h"
#include "tracking/tracked_frame.h"

namespace Measures {

struct RecordingSummary {
  double duration_s = 0;           // first to last tracked frame, one period each
  double distance_mm = 0;          // sum of centroid steps between adjacent frames
  double mean_speed_mm_s = NAN;    // over the frames with a speed
  double max_speed_mm_s = NAN;
  double moving_time_s = 0;        // speed above MeasureOptions::moving_speed_mm_s
  int rears = 0;
  double rear_time_s = 0;
  double centre_time_s = 0;
  double wall_time_s = 0;          // wall distance below MeasureOptions::wall_zone_mm
  double low_likelihood_share = 0; // frames with a mouse whose median joint likelihood is below the cut-off
  double missing_share = 0;        // frames without a mouse or without a centroid
  double arena_width_mm = NAN, arena_length_mm = NAN;
};

// raw: the rows as tracked (for the likelihoods); measures: one per row.
RecordingSummary Summarize(const std::vector<Tracking::TrackedFrame>& raw, const std::vector<FrameMeasures>& measures,
                           const Arena* arena, const MeasureOptions& options, float likelihood_min);

// summary.csv: one header row of SummaryColumns() and one row of values.
const std::vector<std::string>& SummaryColumns();
std::vector<double> SummaryValues(const RecordingSummary& s);

}  // namespace Measures

#endif  // MOUSE_POSE_MEASURES_SUMMARY_H_
