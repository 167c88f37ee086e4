// Finds the mouse and keeps it. A region larger than the discovery area
// finds a mouse (the batch programs' own: a juvenile covers less than the
// localizer's kMinMouseArea). Seen from above, a rearing, curled-up or small
// mouse shows a footprint well under it, so once a mouse is found, a smaller
// region at or next to its last box is still taken for it, down to a lower
// floor. A region is never taken for a mouse that was not found first: an
// empty cage's noise stays below the discovery area.
//
// Frames are given in order; the follower is not thread-safe.
#ifndef MOUSE_POSE_LOCALIZATION_MOUSE_FOLLOWER_H_
#define MOUSE_POSE_LOCALIZATION_MOUSE_FOLLOWER_H_

#include <opencv2/core.hpp>

class MouseFollower {
 public:
  // How far from the last box (pixels) a region still counts as next to it,
  // and for how many frames without a region the last box is remembered.
  static constexpr int kNextToPixels = 24;
  static constexpr int kRememberFrames = 30;

  // find_area_min: the discovery area; keep_area_min: the lower floor for a
  // found mouse (at most the discovery area).
  MouseFollower(double find_area_min, double keep_area_min);

  // The frame's largest region (area 0 when there is none). True if it is the
  // mouse; the follower then remembers its box.
  bool Accept(const cv::Rect& box, double area);

  double keep_area_min() const { return keep_area_min_; }

 private:
  double find_area_min_;
  double keep_area_min_;
  cv::Rect last_box_;
  int frames_since_found_ = -1;  // -1: no mouse found yet (or forgotten)
};

#endif  // MOUSE_POSE_LOCALIZATION_MOUSE_FOLLOWER_H_
