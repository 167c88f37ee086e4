// Showing images in OpenCV windows, scaled down to fit a size limit. Needs a
// display server: these live in mouse_pose_display, not in the core library.
#ifndef MOUSE_POSE_DISPLAY_WINDOW_DISPLAY_H_
#define MOUSE_POSE_DISPLAY_WINDOW_DISPLAY_H_

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

namespace Utility {

// Shows image in the named window; when a side reaches limit, a copy scaled
// by limit / longer side instead.
void DisplayIplImage(const char* window_name, const IplImage* image, int limit);
void DisplayMat(const char* window_name, const cv::Mat& image, int limit);

}  // namespace Utility

#endif  // MOUSE_POSE_DISPLAY_WINDOW_DISPLAY_H_
