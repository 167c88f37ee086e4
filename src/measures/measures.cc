/*
 * Turns tracked joints, silhouettes and an optional arena into one FrameMeasures per row.
 * ComputeMeasures first gathers what needs the whole recording, the usual back height and the
 * centroids, then fills the values each row yields by itself. Speeds and turning rates follow in a
 * second loop because they compare neighbouring rows, and short rearing runs are absorbed last.
 * With an arena, points are projected onto its floor plane; without one, the camera's X and Y
 * stand in. Missing centroids and headings travel between the steps as NaN.
 */
#include "measures/measures.h"

#include <algorithm>
#include <cmath>

#include "measures/time_base.h"
#include "skeleton/mouse.h"

namespace Measures {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Skeleton joint numbers, not positions in row.joints; TopIndex translates them.
constexpr int kNeck = 1, kTailBase = 6, kNose = 25;
// The body without the tail's middle and tip, whose swing is not the mouse's motion.
constexpr int kBodyJoints[] = {0, 1, 2, 3, 4, 5, 6, 17, 21, 25};

bool Found(const Tracking::TrackedFrame& row, int joint) {
  const int i = TopIndex(joint);
  return row.has_mouse && i >= 0 && row.joints[i].found;
}

// Makes no check of its own: a joint TopIndex does not know would index at -1, so callers
// establish with Found, or by picking a complete row, that the joint is there.
cv::Point3f At(const Tracking::TrackedFrame& row, int joint) { return row.joints[TopIndex(joint)].camera_mm; }

cv::Point2f OnFloor(const Arena* arena, const cv::Point3f& p) {
  return arena != nullptr ? arena->FloorPoint(p) : cv::Point2f(p.x, p.y);
}

// One correction is enough because fmod already leaves a value between -360 and 360. 350 becomes
// -10, and -180 becomes 180.
double Wrap180(double deg) {
  deg = std::fmod(deg, 360.0);
  if (deg > 180) deg -= 360;
  if (deg <= -180) deg += 360;
  return deg;
}

// Rate of change per second of `value` (NaN where missing) at row i: central
// difference where both neighbours are the adjacent frames, else one-sided.
// `angle`: differences are wrapped to (-180, 180].
float Rate(const std::vector<double>& value, const std::vector<Tracking::TrackedFrame>& rows, size_t i, bool angle) {
  auto usable = [&](size_t k, size_t j) {
    // The bound is tested first, since i + 1 runs past the end on the last row. Rows that are
    // adjacent but not consecutive in frame number do not count as neighbours.
    return k < rows.size() && std::isfinite(value[k]) && std::abs(rows[k].frame - rows[j].frame) == 1;
  };
  size_t lo = i, hi = i;
  if (i > 0 && usable(i - 1, i)) lo = i - 1;
  if (usable(i + 1, i)) hi = i + 1;
  // The value at i must exist even though a central difference does not use it, so a row without a
  // position gets no speed.
  if (lo == hi || !std::isfinite(value[i])) return NAN;
  double diff = value[hi] - value[lo];
  // A heading going from 179 to -179 differs by -358, which wraps to a turn of 2 degrees.
  if (angle) diff = Wrap180(diff);
  return static_cast<float>(diff / (FrameTime(rows[hi].frame) - FrameTime(rows[lo].frame)));
}

// Frames from which a missing body joint may be borrowed (one second).
constexpr int kBorrowFrames = 30;

// The centroid of every row. A row missing some body joints (but not most)
// borrows each missing joint's offset from the centroid of the others in the
// nearest row within kBorrowFrames that has them all: a joint dropped by the
// filter for a few frames then neither loses the centroid nor makes it jump.
std::vector<cv::Point2f> Centroids(const std::vector<Tracking::TrackedFrame>& rows, const Arena* arena) {
  const int n = static_cast<int>(rows.size());
  std::vector<cv::Point2f> out(n, cv::Point2f(NAN, NAN));
  std::vector<int> full;
  for (int i = 0; i < n; ++i) {
    // CentroidOf leaves the NaN in place when it fails, and that marks the rows the second pass
    // has to repair. The indices in full come out ascending, as lower_bound requires.
    if (CentroidOf(rows[i], arena, &out[i])) full.push_back(i);
  }
  constexpr int kBody = static_cast<int>(std::size(kBodyJoints));
  for (int i = 0; i < n; ++i) {
    if (std::isfinite(out[i].x) || !rows[i].has_mouse) continue;
    const auto after = std::lower_bound(full.begin(), full.end(), i);
    int best = -1;
    if (after != full.end()) best = *after;
    // On a tie the earlier row wins: for row 6 between complete rows 4 and 8, row 4 is used.
    if (after != full.begin() && (best < 0 || i - *(after - 1) <= best - i)) best = *(after - 1);
    if (best < 0 || std::abs(rows[best].frame - rows[i].frame) > kBorrowFrames) continue;
    // Offsets in the full row: each joint from the mean of the joints present in row i.
    cv::Point2f present_here(0, 0), present_there(0, 0), missing_there(0, 0);
    int present = 0;
    for (int joint : kBodyJoints) {
      const cv::Point2f there = OnFloor(arena, At(rows[best], joint));
      if (Found(rows[i], joint)) {
        present_here += OnFloor(arena, At(rows[i], joint)), present_there += there, ++present;
      } else {
        missing_there += there;
      }
    }
    // With ten body joints at least five must be present, which also keeps the division by present
    // away from zero.
    if (2 * present < kBody) continue;  // most of the body is missing: no centroid
    // The mean movement of the present joints between the two rows. Each missing joint is assumed
    // to have moved by the same amount, without any turning. If eight joints moved 6 mm along X on
    // average, the two missing ones are placed 6 mm from where they were in the complete row.
    const cv::Point2f shift = (present_here - present_there) * (1.0f / present);
    out[i] = (present_here + missing_there + shift * static_cast<float>(kBody - present)) * (1.0f / kBody);
  }
  return out;
}

// Absorbs runs shorter than min_frames into their surroundings.
void DropShortRuns(int min_frames, std::vector<FrameMeasures>* m) {
  // The order decides the result. With min_frames 5, four rearing frames, two not and four rearing
  // again first merge into one rear of ten; taken the other way round, both fours would be erased
  // as too short.
  for (int pass_value : {0, 1}) {  // gaps within a rear first, then short rears
    size_t begin = 0;
    while (begin < m->size()) {
      size_t end = begin;
      while (end < m->size() && (*m)[end].rearing == (*m)[begin].rearing) ++end;
      // A short gap is filled only with frames on both sides of it. A short rear is removed even
      // at the start or end of the recording.
      const bool inner = begin > 0 && end < m->size();
      if ((*m)[begin].rearing == pass_value && static_cast<int>(end - begin) < min_frames &&
          (pass_value == 1 || inner)) {
        for (size_t k = begin; k < end; ++k) (*m)[k].rearing = 1 - pass_value;
      }
      begin = end;
    }
  }
}

// The animal's back height on all fours: the median over the recording.
float UsualBackHeight(const std::vector<Silhouette>& shapes) {
  // A median is barely moved by rears as long as they take up less than half of the valid frames.
  // It is NaN without a valid silhouette, but then no row gets as far as the rearing test.
  std::vector<float> heights;
  for (const Silhouette& s : shapes) {
    if (s.valid) heights.push_back(s.back_height_mm);
  }
  if (heights.empty()) return NAN;
  std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
  return heights[heights.size() / 2];
}

}  // namespace

int TopIndex(int joint) {
  const int* top = GetTopJoints();
  for (int i = 0; i < kTopJointNum; ++i) {
    if (top[i] == joint) return i;
  }
  return -1;
}

std::string CheckMeasureOptions(const MeasureOptions& o) {
  // A ratio of 1 would count the usual height itself as rearing, since the test is >=. The negated
  // forms also refuse NaN.
  if (!(o.rear_height_ratio > 1)) return cv::format("rearing height ratio %g is not above 1", o.rear_height_ratio);
  if (o.rear_min_frames < 1) return cv::format("shortest rear %d is below 1 frame", o.rear_min_frames);
  if (!(o.centre_fraction > 0 && o.centre_fraction < 1)) return cv::format("centre fraction %g is outside (0, 1)", o.centre_fraction);
  if (!(o.wall_zone_mm >= 0)) return cv::format("wall zone %g mm is negative", o.wall_zone_mm);
  if (!(o.moving_speed_mm_s >= 0)) return cv::format("moving speed %g mm/s is negative", o.moving_speed_mm_s);
  return "";
}

// The order must match MeasureValues entry by entry: a column added, removed or moved here needs
// the same change there.
const std::vector<MeasureColumn>& MeasureColumns() {
  static const std::vector<MeasureColumn> columns = {
      {"frame", "capture number"},
      {"time_s", "seconds from capture 0"},
      {"centroid_x_mm", "floor X of the body's centroid, mm (camera X right)"},
      {"centroid_y_mm", "floor Y of the body's centroid, mm (camera Y down the image)"},
      {"heading_deg", "tail base to neck on the floor, degrees, 0 = +X, 90 = +Y"},
      {"speed_mm_s", "centroid speed, mm/s"},
      {"angular_speed_deg_s", "heading change, deg/s, + towards +Y"},
      {"body_length_mm", "nose to tail base, mm"},
      {"body_width_mm", "silhouette width across its axis, mm"},
      {"back_height_mm", "mean height above the floor of the highest tenth of the body, mm"},
      {"area_mm2", "silhouette area seen from above, mm^2"},
      {"rearing", "1 while rearing"},
      {"wall_distance_mm", "centroid to the nearest wall, mm"},
      {"in_centre", "1 while the centroid is in the arena's centre"},
  };
  return columns;
}

std::vector<double> MeasureValues(const FrameMeasures& m) {
  return {static_cast<double>(m.frame), m.time_s, m.x_mm, m.y_mm, m.heading_deg, m.speed_mm_s,
          m.angular_speed_deg_s, m.body_length_mm, m.body_width_mm, m.back_height_mm, m.area_mm2,
          static_cast<double>(m.rearing), m.wall_distance_mm, static_cast<double>(m.in_centre)};
}

// Writes the result only if every body joint is found. A mean over fewer joints would jump as
// joints come and go; Centroids deals with such rows separately.
bool CentroidOf(const Tracking::TrackedFrame& row, const Arena* arena, cv::Point2f* centroid) {
  cv::Point2f sum(0, 0);
  for (int joint : kBodyJoints) {
    if (!Found(row, joint)) return false;
    sum += OnFloor(arena, At(row, joint));
  }
  *centroid = sum * (1.0f / std::size(kBodyJoints));
  return true;
}

bool HeadingOf(const Tracking::TrackedFrame& row, const Arena* arena, float* heading_deg) {
  if (!Found(row, kNeck) || !Found(row, kTailBase)) return false;
  const cv::Point2f d = OnFloor(arena, At(row, kNeck)) - OnFloor(arena, At(row, kTailBase));
  // With neck and tail base on the same floor point there is no direction, and atan2(0, 0) would
  // pass for a heading of 0.
  if (d.x == 0 && d.y == 0) return false;
  *heading_deg = static_cast<float>(std::atan2(d.y, d.x) * 180 / kPi);
  return true;
}

std::vector<FrameMeasures> ComputeMeasures(const std::vector<Tracking::TrackedFrame>& rows,
                                           const std::vector<Silhouette>& shapes, const Arena* arena,
                                           const MeasureOptions& options) {
  std::vector<FrameMeasures> out(rows.size());
  std::vector<double> xs(rows.size(), NAN), ys(rows.size(), NAN), headings(rows.size(), NAN);
  const float usual_height = UsualBackHeight(shapes);
  const std::vector<cv::Point2f> centroids = Centroids(rows, arena);
  for (size_t i = 0; i < rows.size(); ++i) {
    const Tracking::TrackedFrame& row = rows[i];
    FrameMeasures& m = out[i];
    m.frame = row.frame;
    m.time_s = FrameTime(row.frame);
    const cv::Point2f c = centroids[i];
    if (std::isfinite(c.x)) {
      m.x_mm = c.x, m.y_mm = c.y;
      xs[i] = c.x, ys[i] = c.y;
      if (arena != nullptr) {
        m.wall_distance_mm = arena->DistanceToWall(c);
        m.in_centre = arena->InCentre(c, options.centre_fraction) ? 1 : 0;
      }
    }
    float heading;
    if (HeadingOf(row, arena, &heading)) m.heading_deg = heading, headings[i] = heading;
    if (Found(row, kNose) && Found(row, kTailBase)) {
      // Measured in 3D rather than on the floor, so a raised nose does not shorten the body by
      // projection.
      m.body_length_mm = static_cast<float>(cv::norm(At(row, kNose) - At(row, kTailBase)));
    }
    // Silhouettes are matched to rows by index. The list may be shorter than the rows, or empty,
    // and the remaining rows then get no shape values.
    if (i < shapes.size() && shapes[i].valid) {
      m.body_width_mm = shapes[i].width_mm;
      m.back_height_mm = shapes[i].back_height_mm;
      m.area_mm2 = shapes[i].area_mm2;
      // With a ratio of 1.5 and a usual height of 30 mm, rearing starts at 45 mm.
      m.rearing = m.back_height_mm >= options.rear_height_ratio * usual_height ? 1 : 0;
    }
  }
  // Needs the first loop finished, because Rate also reads the row after i.
  for (size_t i = 0; i < rows.size(); ++i) {
    const float vx = Rate(xs, rows, i, false), vy = Rate(ys, rows, i, false);
    // The two centroid coordinates are missing together, so a NaN rate makes the speed NaN rather
    // than a value from one axis.
    out[i].speed_mm_s = std::hypot(vx, vy);
    out[i].angular_speed_deg_s = Rate(headings, rows, i, true);
  }
  DropShortRuns(options.rear_min_frames, &out);
  return out;
}

}  // namespace Measures
