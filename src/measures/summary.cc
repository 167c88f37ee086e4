/*
 * Folds the per-frame measures of a recording into totals, shares and speeds in one pass, then
 * lays them out as a table row. Rows of m and raw are paired by index, while gaps are recognised
 * by frame number, so neither distance nor a rear runs across them.
 */
#include "measures/summary.h"

#include <algorithm>
#include <cmath>

#include "measures/time_base.h"

namespace Measures {

namespace {

// A joint not found counts as likelihood 0. An even count takes the upper middle value, so of 12
// joints seven must be missing to force the median to 0.
float MedianLikelihood(const Tracking::TrackedFrame& row) {
  std::vector<float> l;
  for (const auto& j : row.joints) l.push_back(j.found ? j.likelihood : 0.0f);
  std::nth_element(l.begin(), l.begin() + l.size() / 2, l.end());
  return l[l.size() / 2];
}

}  // namespace

RecordingSummary Summarize(const std::vector<Tracking::TrackedFrame>& raw, const std::vector<FrameMeasures>& m,
                           const Arena* arena, const MeasureOptions& options, float likelihood_min) {
  RecordingSummary s;
  if (arena != nullptr) s.arena_width_mm = arena->width_mm, s.arena_length_mm = arena->length_mm;
  if (m.empty()) return s;
  const double period = 1.0 / kFrameRate;
  // The added period covers the last frame itself: frames 100 to 399 give 299/30 + 1/30 = 10 s.
  s.duration_s = FrameTime(m.back().frame) - FrameTime(m.front().frame) + period;
  double speed_sum = 0;
  int speeds = 0, low = 0, missing = 0;
  for (size_t i = 0; i < m.size(); ++i) {
    if (i > 0 && m[i].frame == m[i - 1].frame + 1 && std::isfinite(m[i].x_mm) && std::isfinite(m[i - 1].x_mm)) {
      s.distance_mm += std::hypot(m[i].x_mm - m[i - 1].x_mm, m[i].y_mm - m[i - 1].y_mm);
    }
    if (std::isfinite(m[i].speed_mm_s)) {
      speed_sum += m[i].speed_mm_s, ++speeds;
      // The maximum starts as NaN, so the first finite speed replaces it outright.
      s.max_speed_mm_s = std::isfinite(s.max_speed_mm_s) ? std::max<double>(s.max_speed_mm_s, m[i].speed_mm_s)
                                                         : m[i].speed_mm_s;
      if (m[i].speed_mm_s > options.moving_speed_mm_s) s.moving_time_s += period;
    }
    if (m[i].rearing) {
      s.rear_time_s += period;
      // Counted at the first row of a rear; a jump in frame numbers starts a new one.
      if (i == 0 || !m[i - 1].rearing || m[i - 1].frame != m[i].frame - 1) ++s.rears;
    }
    if (m[i].in_centre) s.centre_time_s += period;
    // NaN compares false, so a frame without a wall distance adds nothing.
    if (m[i].wall_distance_mm < options.wall_zone_mm) s.wall_time_s += period;
    // Rows beyond the end of raw count as having no mouse.
    const bool has_mouse = i < raw.size() && raw[i].has_mouse;
    if (!has_mouse || !std::isfinite(m[i].x_mm)) ++missing;
    if (has_mouse && MedianLikelihood(raw[i]) < likelihood_min) ++low;
  }
  if (speeds > 0) s.mean_speed_mm_s = speed_sum / speeds;
  s.low_likelihood_share = static_cast<double>(low) / m.size();
  s.missing_share = static_cast<double>(missing) / m.size();
  return s;
}

const std::vector<std::string>& SummaryColumns() {
  static const std::vector<std::string> columns = {
      "duration_s",       "distance_mm",     "mean_speed_mm_s", "max_speed_mm_s",       "moving_time_s",
      "rears",            "rear_time_s",     "centre_time_s",   "wall_time_s",          "low_likelihood_share",
      "missing_share",    "arena_width_mm",  "arena_length_mm"};
  return columns;
}

// The order must stay that of SummaryColumns(), since only position ties a value to its name.
std::vector<double> SummaryValues(const RecordingSummary& s) {
  return {s.duration_s,     s.distance_mm,  s.mean_speed_mm_s, s.max_speed_mm_s, s.moving_time_s,
          static_cast<double>(s.rears), s.rear_time_s, s.centre_time_s, s.wall_time_s, s.low_likelihood_share,
          s.missing_share,  s.arena_width_mm, s.arena_length_mm};
}

}  // namespace Measures
