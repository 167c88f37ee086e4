/*
 * Converts points between depth pixels, the camera frame and the training frame, using pinhole
 * intrinsics passed in by the caller.
 */
#include "estimation/frames.h"

const double kIntrinsicMat[9] = {583.2829786373293, 0, 320, 0, 579.4112549695428, 240, 0, 0, 1};

namespace Toolbox {

Ogre::Vector3 ConvertDepthToPos(const cv::Mat& intrinsics, const Ogre::Vector3& pixel) {
  const double u = pixel.x, v = pixel.y, d = pixel.z;
  const double x = (u - intrinsics.at<double>(0, 2)) * d / intrinsics.at<double>(0, 0);
  const double y = (v - intrinsics.at<double>(1, 2)) * d / intrinsics.at<double>(1, 1);
  return Ogre::Vector3(static_cast<float>(x), static_cast<float>(y), pixel.z);
}

// The swap with negation undoes itself: applied twice, (x, y, z) becomes (-x, -z, -y) and then (x,
// y, z) again, which is why ConvertTrainingToPos has the same formula.
void ConvertPosToTraining(Ogre::Vector3& pos) { pos = Ogre::Vector3(-pos.x, -pos.z, -pos.y); }

Ogre::Vector3 ConvertTrainingToPos(const Ogre::Vector3& training) {
  return Ogre::Vector3(-training.x, -training.z, -training.y);
}

bool ProjectPosToPixel(const cv::Mat& intrinsics, const Ogre::Vector3& pos, cv::Point2f* pixel) {
  // Written as a negation so that a NaN depth is refused too; *pixel is then left untouched.
  if (!(pos.z > 0)) return false;
  const double u = intrinsics.at<double>(0, 0) * pos.x / pos.z + intrinsics.at<double>(0, 2);
  const double v = intrinsics.at<double>(1, 1) * pos.y / pos.z + intrinsics.at<double>(1, 2);
  *pixel = cv::Point2f(static_cast<float>(u), static_cast<float>(v));
  return true;
}

float ScaleToMouseLength(float length) {
  return static_cast<float>(static_cast<double>(length) * 100 / static_cast<double>(73.88f));
}

}  // namespace Toolbox
