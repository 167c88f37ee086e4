#include "display/window_display.h"

#include <opencv2/highgui.hpp>

#include "display/depth_display.h"

namespace Utility {

void DisplayIplImage(const char* window_name, const IplImage* image, int limit) {
  IplImage* scaled = FitIplImageForDisplay(image, limit);
  // The window keeps its own copy: the scaled image can go at once.
  cv::imshow(window_name, cv::cvarrToMat(scaled != nullptr ? scaled : image, false));
  if (scaled != nullptr) cvReleaseImage(&scaled);
}

void DisplayMat(const char* window_name, const cv::Mat& image, int limit) {
  cv::imshow(window_name, FitMatForDisplay(image, limit));
}

}  // namespace Utility
