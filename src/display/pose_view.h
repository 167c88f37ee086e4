// Stick-figure drawings of an estimated pose, seen from above (x-z plane) and
// from the side (height y against the horizontal coordinate along the mouse's
// heading, so the mouse always faces left). Positions are in millimetres,
// relative to joint 0, which lands in the centre of the 480 x 640 surface.
#ifndef MOUSE_POSE_DISPLAY_POSE_VIEW_H_
#define MOUSE_POSE_DISPLAY_POSE_VIEW_H_

#include <vector>

#include <OgrePrerequisites.h>
#include <OgreVector.h>
#include <opencv2/core.hpp>

#include "display/frame_canvas.h"

// A turn about the vertical (y) axis.
class Rotater {
 public:
  explicit Rotater(float angle);
  // x = cos * x - sin * z; y and z stay.
  void RotateByY(Ogre::Vector3& position) const;

  float sin;
  float cos;
};

class PoseView {
 public:
  enum View { TopView = 0, SideView = 1 };

  static constexpr float kPixelsPerMm = 3.5f;
  static constexpr int kHeadingJoint = 25;

  // Heading of joint 25 from joint 0 in the horizontal plane, atan2(z, x).
  // Throws std::out_of_range with fewer than 26 joints.
  static float GetMouseAngle(const std::vector<Ogre::Vector3>& joints);

  // Projection without the turn: TopView takes z for the row, any other view y.
  static cv::Point Make2DPoint(const Ogre::Vector3& position, View view);

  // Projection as drawn: SideView first turns x by rotater.
  static cv::Point Project(const Ogre::Vector3& position, View view, const Rotater& rotater);

  // Clears surface (480 x 640, CV_8UC3) to white and draws points (grey dots),
  // bones and joint discs. Returns the pane the drawing belongs in.
  static FrameCanvas::ImgType Draw(cv::Mat* surface, View view,
                                   const std::vector<Ogre::Vector3>& joints,
                                   const std::vector<Ogre::Vector3>& points);
};

#endif  // MOUSE_POSE_DISPLAY_POSE_VIEW_H_
