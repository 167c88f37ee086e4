// The pictures of a tracked recording, drawn from its measures with OpenCV
// (BGR images, ready for PNG): the path over the arena, the occupancy of the
// floor, and speed and rearing over time. Each has its axes in mm or seconds;
// an arena that was not found leaves its outline out and fits the axes to
// the path.
#ifndef MOUSE_POSE_REPORTS_PLOTS_H_
#define MOUSE_POSE_REPORTS_PLOTS_H_

#include <vector>

#include <opencv2/core.hpp>

#include "measures/arena.h"
#include "measures/measures.h"

namespace Reports {

// The centroid's path coloured by time, the arena's outline and centre zone,
// mm axes and a colour bar of time (s).
cv::Mat DrawTrajectory(const std::vector<Measures::FrameMeasures>& measures, const Measures::Arena* arena,
                       float centre_fraction);

// Seconds spent per 10 mm square of floor, as a colour map with its scale.
cv::Mat DrawOccupancy(const std::vector<Measures::FrameMeasures>& measures, const Measures::Arena* arena);

// Speed over time with the "moving" threshold as a line.
cv::Mat DrawSpeedStrip(const std::vector<Measures::FrameMeasures>& measures, float moving_speed_mm_s);

// Rearing (1/0) over time as filled bars.
cv::Mat DrawRearingStrip(const std::vector<Measures::FrameMeasures>& measures);

}  // namespace Reports

#endif  // MOUSE_POSE_REPORTS_PLOTS_H_
