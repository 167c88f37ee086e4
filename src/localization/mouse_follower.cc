/*
 * Applies hysteresis to the region's area, with each accepted box becoming the reference for later
 * calls.
 */
#include "localization/mouse_follower.h"

#include <algorithm>


MouseFollower::MouseFollower(double find_area_min, double keep_area_min)
    : find_area_min_(find_area_min), keep_area_min_(std::min(keep_area_min, find_area_min)) {}

bool MouseFollower::Accept(const cv::Rect& box, double area) {
  bool mouse = area > find_area_min_;
  if (!mouse && area > keep_area_min_ && frames_since_found_ >= 0) {
    const cv::Rect near(last_box_.x - kNextToPixels, last_box_.y - kNextToPixels,
                        last_box_.width + 2 * kNextToPixels, last_box_.height + 2 * kNextToPixels);
    // A gap of 23 pixels still overlaps by one column or row; at 24 the area is 0.
    mouse = (near & box).area() > 0;
  }
  if (mouse) {
    last_box_ = box;
    frames_since_found_ = 0;
  } else if (frames_since_found_ >= 0 && ++frames_since_found_ > kRememberFrames) {
    // The 31st rejection in a row forgets the box.
    frames_since_found_ = -1;
  }
  return mouse;
}
