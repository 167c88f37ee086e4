/*
 * Projects joints and cloud points to pixels and paints them as a stick figure. Draw takes the
 * heading from the joints once, builds one Rotater from it and passes that to Project for every
 * position. The top view goes straight to Make2DPoint, while the side view first turns a copy of
 * the position. Points, bones and discs are painted in that order, so the skeleton stays visible
 * over a dense cloud.
 */
#include "display/pose_view.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "display/color.h"

namespace {

struct Bone {
  int from;
  int to;
  Color color;
};

constexpr Bone kBones[] = {{25, 2, Red}, {3, 2, Green}, {4, 2, Green}, {2, 1, Red},
                           {1, 0, Red},  {0, 5, Red},   {5, 6, Red},   {6, 7, Red}};
// Names each joint used in kBones once, so joints shared by several bones get a single disc.
constexpr int kDiscJoints[] = {25, 2, 1, 0, 5, 6, 7, 3, 4};

// Subtracting makes positive values go left or up from the centre: 10 mm is 35 pixels, so column
// 320 becomes 285.
int ToPixel(int centre, float mm) {
  // Truncation toward zero of the single-precision product.
  return centre - static_cast<int>(PoseView::kPixelsPerMm * mm);
}

}  // namespace

Rotater::Rotater(float angle) { sincosf(angle, &sin, &cos); }

void Rotater::RotateByY(Ogre::Vector3& position) const {
  position.x = cos * position.x - sin * position.z;
}

float PoseView::GetMouseAngle(const std::vector<Ogre::Vector3>& joints) {
  const Ogre::Vector3& heading = joints.at(kHeadingJoint);
  return atan2f(heading.z, heading.x);
}

cv::Point PoseView::Make2DPoint(const Ogre::Vector3& position, View view) {
  const float row_mm = view == TopView ? position.z : position.y;
  return cv::Point(ToPixel(320, position.x), ToPixel(240, row_mm));
}

cv::Point PoseView::Project(const Ogre::Vector3& position, View view, const Rotater& rotater) {
  if (view == SideView) {
    Ogre::Vector3 turned = position;
    // Only x changes, using the original z; z itself is left stale, which is harmless because the
    // side view reads just x and y.
    rotater.RotateByY(turned);
    return cv::Point(ToPixel(320, turned.x), ToPixel(240, turned.y));
  }
  return Make2DPoint(position, view);
}

FrameCanvas::ImgType PoseView::Draw(cv::Mat* surface, View view,
                                    const std::vector<Ogre::Vector3>& joints,
                                    const std::vector<Ogre::Vector3>& points) {
  // Turning by the negated heading gives joint 25 an x equal to its horizontal distance from joint
  // 0, which is never negative, so it lands on the left. This comes before the clearing, so a list
  // that is too short throws with the surface untouched.
  const Rotater rotater(-GetMouseAngle(joints));
  surface->setTo(GetCvColor(White));
  for (const Ogre::Vector3& point : points) {
    cv::circle(*surface, Project(point, view, rotater), 1, GetCvColor(Gray), -1, 8, 0);
  }
  for (const Bone& bone : kBones) {
    const cv::Point from = Project(joints.at(bone.from), view, rotater);
    const cv::Point to = Project(joints.at(bone.to), view, rotater);
    cv::line(*surface, from, to, GetCvColor(bone.color), 3, 8, 0);
  }
  for (int joint : kDiscJoints) {
    cv::circle(*surface, Project(joints.at(joint), view, rotater), 6, GetCvColor(Blue), -1, 8, 0);
  }
  return view == TopView ? FrameCanvas::TopImg : FrameCanvas::SideImg;
}
