#include "tracking/overlay.h"

#include <opencv2/imgproc.hpp>

namespace Tracking {

cv::Mat ComposeOverlay(const cv::Mat& color, const cv::Mat& depth, const cv::Rect& box,
                       const std::vector<Ogre::Vector3>& joints, const std::vector<Ogre::Vector3>& points) {
  (void)joints;
  (void)points;
  cv::Mat canvas(960, 1280, CV_8UC3, cv::Scalar::all(0));
  cv::Mat shown_color = color.clone();
  cv::Mat grey, shown_depth;
  depth.convertTo(grey, CV_8UC1, -255.0 / 1000.0, 255.0 * 1500.0 / 1000.0);
  cv::applyColorMap(grey, shown_depth, cv::COLORMAP_OCEAN);
  if (box.area() > 0) {
    cv::rectangle(shown_color, box, cv::Scalar(0, 0, 255), 2);
    cv::rectangle(shown_depth, box, cv::Scalar(0, 0, 255), 2);
  }
  shown_color.copyTo(canvas(cv::Rect(0, 0, 640, 480)));
  shown_depth.copyTo(canvas(cv::Rect(640, 0, 640, 480)));
  return canvas;
}

}  // namespace Tracking
