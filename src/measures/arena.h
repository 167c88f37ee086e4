// The arena: the cage floor (a plane) and its outline, found in the
// background model (the learned depth of the empty cage) rather than typed in.
//
// The floor is the largest flat surface of the background: the most common
// depth, refined to a least-squares plane Z = a X + b Y + c in the camera frame
// (mm), and the connected floor region around it. Its convex outline, carried
// onto the plane, gives the walls. Floor coordinates are the camera frame's
// X, Y of a point's foot on the floor plane, in mm.
#ifndef MOUSE_POSE_MEASURES_ARENA_H_
#define MOUSE_POSE_MEASURES_ARENA_H_

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace Measures {

struct Arena {
  double a = 0, b = 0, c = 0;            // floor plane Z = a X + b Y + c (camera frame, mm)
  std::vector<cv::Point2f> outline_mm;   // floor outline in floor coordinates (walls), convex
  std::vector<cv::Point> outline_px;     // the same corners in the depth image
  cv::Point2f centre_mm;                 // centre of the outline's smallest enclosing rectangle
  float width_mm = 0, length_mm = 0;     // sides of that rectangle, width <= length
  float floor_share = 0;                 // share of the image that is floor

  // Height of a camera-frame point above the floor plane (mm, along its normal).
  float HeightAbove(const cv::Point3f& p) const;
  // Floor coordinates of a camera-frame point's foot on the floor.
  cv::Point2f FloorPoint(const cv::Point3f& p) const;
  // Distance (mm) from a floor point to the nearest wall: positive inside.
  float DistanceToWall(const cv::Point2f& p) const;
  // Whether a floor point lies in the outline shrunk about the centre by `fraction` (0..1).
  bool InCentre(const cv::Point2f& p, float fraction) const;
};

// Finds the arena in a CV_16UC1 background depth image (mm) of the camera's
// size. False with *error (naming the reason) when the image is of the wrong
// type or holds no floor (less than a tenth of the image flat and connected).
bool FindArena(const cv::Mat& background, Arena* arena, std::string* error);

}  // namespace Measures

#endif  // MOUSE_POSE_MEASURES_ARENA_H_
