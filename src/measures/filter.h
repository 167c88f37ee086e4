// Clean trajectories: a filtered copy of every joint of a tracked recording.
//
// Per joint and coordinate, in this order:
//   1. a sample counts only if its likelihood reaches likelihood_min;
//   2. an outlier is dropped: a sample further than outlier_mm from the line
//      through the medians of the samples within outlier_window frames before
//      it and of those after it (a Hampel test that follows motion: a steady
//      run lies on that line, so a running mouse is kept); a sample without
//      two kept neighbours on each side is kept;
//   3. gaps of up to max_gap frames between kept samples are filled linearly;
//   4. each run of consecutive samples is smoothed by a Savitzky-Golay filter
//      (a local polynomial of sg_order over sg_window frames, evaluated at the
//      frame; near the ends of a run the window stays inside the run), which
//      follows a constant speed, or acceleration, exactly.
// The raw rows are not changed. Filled joints get likelihood 0; pixels are
// recomputed from the filtered positions.
#ifndef MOUSE_POSE_MEASURES_FILTER_H_
#define MOUSE_POSE_MEASURES_FILTER_H_

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tracking/tracked_frame.h"

namespace Measures {

struct FilterOptions {
  float likelihood_min = 0.1f;   // samples below it are dropped
  float outlier_mm = 20.0f;      // 0 switches the outlier test off
  int outlier_window = 5;        // frames either side for the outlier test (catches runs of up to 2)
  int max_gap = 10;              // longest gap (frames) that is filled
  int sg_window = 13;            // odd, frames (0.43 s); 1 switches smoothing off
  int sg_order = 3;              // polynomial order, below sg_window
};

// "" if the options are usable, else what is wrong, naming the value.
std::string CheckFilterOptions(const FilterOptions& options);

// Savitzky-Golay weights: the value at offset `at` (-half..half) of the
// polynomial of `order` fitted by least squares to the 2 half + 1 samples at
// offsets -half..half.
std::vector<double> SavitzkyGolayWeights(int half, int order, int at);

// One joint's track through steps 2-4 (the outlier test on the 3D point):
// `points` per row, `valid` marks the samples that passed step 1, `frames`
// gives each row's capture number. On return points/valid hold the filtered
// track and `filled` (if not null) marks the samples that were filled in.
void FilterTrack(const std::vector<int>& frames, const FilterOptions& options, std::vector<cv::Point3d>* points,
                 std::vector<bool>* valid, std::vector<bool>* filled = nullptr);

// The filtered copy of a recording's rows (same rows, same frames).
std::vector<Tracking::TrackedFrame> FilterJoints(const std::vector<Tracking::TrackedFrame>& rows,
                                                 const FilterOptions& options);

}  // namespace Measures

#endif  // MOUSE_POSE_MEASURES_FILTER_H_
