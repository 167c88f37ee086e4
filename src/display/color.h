// The six drawing colours of the live window and their OpenCV scalars.
#ifndef MOUSE_POSE_DISPLAY_COLOR_H_
#define MOUSE_POSE_DISPLAY_COLOR_H_

#include <opencv2/core.hpp>

enum Color { Black = 0, White = 1, Red = 2, Green = 3, Blue = 4, Gray = 5 };

// Blue, green, red, 0. A value outside the enumeration gives white.
cv::Scalar GetCvColor(Color color);

#endif  // MOUSE_POSE_DISPLAY_COLOR_H_
