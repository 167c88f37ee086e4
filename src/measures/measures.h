// Per-frame behaviour measures of a tracked recording, from the filtered
// joints (filter.h), the mouse's silhouette (silhouette.h) and the arena
// (arena.h). One FrameMeasures per tracked row; a value that cannot be had
// (the joints it needs are missing, no arena) is NaN.
//
// centroid: mean floor position of the ten body joints (the tail's middle
//   and tip aside); a joint missing in a frame is taken at its offset from
//   the others in the nearest frame (within a second) that has all ten;
//   none when most are missing;
// heading: direction of the tail base -> neck line on the floor, degrees,
//   0 = image right (+X), 90 = image down (+Y), in (-180, 180];
// speed, angular speed: central differences of the centroid and the unwrapped
//   heading over the neighbouring frames (one-sided at the ends of a run);
// body length: nose to tail base (3D); width, back height, area: silhouette;
// rearing: the back raised to at least rear_height_ratio times the animal's
//   own back height on all fours (the median back height of the recording,
//   which a mouse spends mostly on all fours); runs shorter than
//   rear_min_frames (either way) absorbed by their neighbours. Height, not
//   the joints' pitch: seen from above, a rearing body is short and the
//   joints' estimates flatten out, while the depth shows the raised back;
//   the ratio makes it hold for any size of animal;
// wall distance: centroid to the nearest wall; in centre: the centroid in
//   the arena shrunk about its centre to centre_fraction of its size.
#ifndef MOUSE_POSE_MEASURES_MEASURES_H_
#define MOUSE_POSE_MEASURES_MEASURES_H_

#include <string>
#include <vector>

#include "measures/arena.h"
#include "measures/silhouette.h"
#include "tracking/tracked_frame.h"

namespace Measures {

struct MeasureOptions {
  float rear_height_ratio = 1.48f;
  int rear_min_frames = 3;
  float centre_fraction = 0.5f;
  float wall_zone_mm = 50;        // "near the walls": closer than this
  float moving_speed_mm_s = 20;   // "moving": faster than this
};

// "" if usable, else what is wrong, naming the value.
std::string CheckMeasureOptions(const MeasureOptions& options);

struct FrameMeasures {
  int frame = 0;
  double time_s = 0;
  float x_mm = NAN, y_mm = NAN;
  float heading_deg = NAN;
  float speed_mm_s = NAN;
  float angular_speed_deg_s = NAN;
  float body_length_mm = NAN, body_width_mm = NAN;
  float back_height_mm = NAN;
  float area_mm2 = NAN;
  int rearing = 0;
  float wall_distance_mm = NAN;
  int in_centre = 0;
};

// Column names of measures.csv and of the datasets under measures/ in
// joints.h5, in the order of the fields above, with the units of each.
struct MeasureColumn {
  const char* name;
  const char* units;
};
const std::vector<MeasureColumn>& MeasureColumns();
// The values of one row in the order of MeasureColumns().
std::vector<double> MeasureValues(const FrameMeasures& m);

// Index in GetTopJoints() order of the 26-skeleton joint `joint` (-1 if none).
int TopIndex(int joint);

// shapes: one per row (or empty); arena: null if none was found.
std::vector<FrameMeasures> ComputeMeasures(const std::vector<Tracking::TrackedFrame>& filtered,
                                           const std::vector<Silhouette>& shapes, const Arena* arena,
                                           const MeasureOptions& options);

// The centroid (of a row with all ten body joints) and heading a row's
// measures use, for comparing with ground truth: false if a joint they need
// is missing.
bool CentroidOf(const Tracking::TrackedFrame& row, const Arena* arena, cv::Point2f* centroid);
bool HeadingOf(const Tracking::TrackedFrame& row, const Arena* arena, float* heading_deg);

}  // namespace Measures

#endif  // MOUSE_POSE_MEASURES_MEASURES_H_
