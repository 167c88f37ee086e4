// The shape of the extracted mouse region as the head/tail decision needs
// it: its principal axis on the floor and, at each end, the last quarter's
// width across the axis and mean height above the floor.
//
// On real mice the head end's last quarter is the narrower one (the snout)
// and usually the lower one. A tail that survives the extraction (thicker
// than its 3 x 3 opening) would make the rump end look narrow and low, so a
// second, wider opening (about a third of the body's width) finds the body
// without thin protrusions: it gives the axis and the centroid, and where the
// region reaches beyond it by more than the opening trims off any tip (a
// tail), that end of the body ends where the opened body does. Widths and
// heights are then measured on the region's pixels between the ends, so the
// opening's rounding of the tips does not shift the quarters.
//
// MeasureBody reads only; its inputs come from the pipeline (sizes and types
// are checked by assert, not reported).
#ifndef MOUSE_POSE_ORIENTATION_BODY_SHAPE_H_
#define MOUSE_POSE_ORIENTATION_BODY_SHAPE_H_

#include <cstdint>

#include <opencv2/core.hpp>

#include "orientation/floor_view.h"

namespace Orientation {

struct BodyEnd {
  float spread_mm = 0;  // across the axis, 5th to 95th percentile, over the last quarter
  float height_mm = 0;  // mean height above the floor over the last quarter
  int pixels = 0;
};

struct BodyShape {
  bool valid = false;      // enough body to measure
  cv::Point2f centre_mm;   // centroid of the body on the floor plane
  cv::Point2f axis;        // unit principal axis; it points to `front`
  float elongation = 1;    // standard deviation along the axis over that across it
  float length_mm = 0;     // extent along the axis, a protruding tail left out
  BodyEnd front, back;
  int pixels = 0;          // mouse pixels
  int body_pixels = 0;     // after thin protrusions are cut off
  int opening_px = 0;      // size of the opening that cut them off
};

// mouse_depth: CV_16UC1, mm; every pixel that is not the mouse holds
// not_mouse. box: the region's bounding box (empty: the whole image).
// floor_depth: the empty cage's depth (CV_16UC1, same size; 0 where unknown)
// or empty; where it is unknown the median of the known floor under the body
// is used, and with no floor at all heights are measured from the body's
// deepest pixel (only the ends' difference matters).
BodyShape MeasureBody(const cv::Mat& mouse_depth, uint16_t not_mouse, const cv::Rect& box,
                      const cv::Mat& floor_depth, const Intrinsics& camera);

}  // namespace Orientation

#endif  // MOUSE_POSE_ORIENTATION_BODY_SHAPE_H_
