// What the depth image says about the mouse's body, beside the joints: its
// area seen from above, its width and the height of its back. Measured per
// frame while tracking (the mouse's pixels are at hand only then) and kept
// with the tracked rows: a few bytes a frame.
#ifndef MOUSE_POSE_MEASURES_SILHOUETTE_H_
#define MOUSE_POSE_MEASURES_SILHOUETTE_H_

#include <opencv2/core.hpp>

namespace Measures {

struct Silhouette {
  bool valid = false;       // the frame had a mouse region
  float area_mm2 = 0;       // area of the region on the image plane at each pixel's depth
  float width_mm = 0;       // across the region's principal axis: 4 standard deviations
  float back_height_mm = 0; // mean height above the background of the highest tenth of the region
};

// mouse_depth: the extracted mouse (CV_16UC1 mm, kBkgDepth elsewhere); box:
// its bounding box (empty: no mouse); background: the empty cage's depth.
Silhouette MeasureSilhouette(const cv::Mat& mouse_depth, const cv::Rect& box, const cv::Mat& background);

}  // namespace Measures

#endif  // MOUSE_POSE_MEASURES_SILHOUETTE_H_
