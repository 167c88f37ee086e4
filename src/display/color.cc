/*
 * Looks the colour up in a switch without a default, so an integer cast from outside the
 * enumeration reaches the final white.
 */
#include "display/color.h"

cv::Scalar GetCvColor(Color color) {
  switch (color) {
    case Black: return cv::Scalar(0, 0, 0, 0);
    case White: return cv::Scalar(255, 255, 255, 0);
    case Red: return cv::Scalar(0, 0, 255, 0);
    case Green: return cv::Scalar(0, 255, 0, 0);
    case Blue: return cv::Scalar(255, 0, 0, 0);
    case Gray: return cv::Scalar(150, 150, 150, 0);
  }
  return cv::Scalar(255, 255, 255, 0);
}
