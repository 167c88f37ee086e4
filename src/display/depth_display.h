// Depth images made viewable: the live window's colour-mapped depth picture,
// a grey rendering with near surfaces bright, and the scaling that fits an
// image into a size limit before it is shown. No window code here.
#ifndef MOUSE_POSE_DISPLAY_DEPTH_DISPLAY_H_
#define MOUSE_POSE_DISPLAY_DEPTH_DISPLAY_H_

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

namespace Utility {

// Maps a CV_16UC1 depth image linearly to grey levels (near -> 0, far -> 255,
// clamped), then through OpenCV's ocean colour map. Returns CV_8UC3 of the
// input's size. Any other input type is a checked condition.
cv::Mat ModDepthForDisplay(const cv::Mat& depth, float near, float far);

// A new CV_16UC1 image (caller releases it): depth 500 -> 65535 falling
// linearly to the largest masked depth below 6553; anything nearer than 500,
// farther than that maximum or without depth is 65535. Prints the masked
// range as "Min: <min> MaxVal: <max>". mask is read as 16-bit, non-zero marks
// a pixel of interest.
IplImage* GetDepthImageForDisplay(const IplImage* depth, const IplImage* mask);

// What DisplayMat shows: the image itself when both sides are below limit,
// otherwise a copy scaled by limit / max(cols, rows) (sizes rounded).
cv::Mat FitMatForDisplay(const cv::Mat& image, int limit);

// What DisplayIplImage shows: null when both sides are below limit (show the
// image itself), otherwise a new scaled image of truncated size that the
// caller releases.
IplImage* FitIplImageForDisplay(const IplImage* image, int limit);

}  // namespace Utility

#endif  // MOUSE_POSE_DISPLAY_DEPTH_DISPLAY_H_
