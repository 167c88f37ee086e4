// The frames of reference of the pose estimator, all in millimetres:
//   pixel (column u, row v, depth d) -> camera frame (X, Y, Z) through the
//   intrinsic matrix -> training frame (-X, -Z, -Y), in which the trees'
//   offsets and the votes are expressed.
// The inverse conversions serve tools that draw estimates on images.
#ifndef MOUSE_POSE_ESTIMATION_FRAMES_H_
#define MOUSE_POSE_ESTIMATION_FRAMES_H_

#include <OgrePrerequisites.h>
#include <OgreVector.h>
#include <opencv2/core.hpp>

// Intrinsics of the 640 x 480 depth camera, row by row (fx, fy, cx, cy).
extern const double kIntrinsicMat[9];

namespace Toolbox {

// (u, v, d) -> camera frame: X = (u - cx) * d / fx, Y = (v - cy) * d / fy in
// double precision from the float inputs, rounded to float; Z = d.
Ogre::Vector3 ConvertDepthToPos(const cv::Mat& intrinsics, const Ogre::Vector3& pixel);

// Pixel (u, v, d) -> training frame: ConvertDepthToPos then
// ConvertPosToTraining, to the same bits, with the intrinsics read once. The
// one place a pixel becomes a training-frame point (estimation, training,
// tracking); inline because the estimator converts every mouse pixel.
class PixelConverter {
 public:
  explicit PixelConverter(const cv::Mat& intrinsics)
      : fx_(intrinsics.at<double>(0, 0)),
        fy_(intrinsics.at<double>(1, 1)),
        cx_(intrinsics.at<double>(0, 2)),
        cy_(intrinsics.at<double>(1, 2)) {}

  Ogre::Vector3 ToTraining(int col, int row, int depth) const {
    const double d = static_cast<float>(depth);
    const float cam_x = static_cast<float>((static_cast<double>(static_cast<float>(col)) - cx_) * d / fx_);
    const float cam_y = static_cast<float>((static_cast<double>(static_cast<float>(row)) - cy_) * d / fy_);
    return Ogre::Vector3(-cam_x, -static_cast<float>(depth), -cam_y);
  }

 private:
  double fx_, fy_, cx_, cy_;
};

// Camera frame -> training frame, in place: (x, y, z) becomes (-x, -z, -y).
void ConvertPosToTraining(Ogre::Vector3& pos);

// Training frame -> camera frame: the exact inverse of ConvertPosToTraining.
Ogre::Vector3 ConvertTrainingToPos(const Ogre::Vector3& training);

// Projects a camera-frame point to the image: (fx X / Z + cx, fy Y / Z + cy).
// A point with Z <= 0 (behind or on the camera plane) returns false.
bool ProjectPosToPixel(const cv::Mat& intrinsics, const Ogre::Vector3& pos, cv::Point2f* pixel);

// length * 100 / 73.88, in double precision, rounded to float.
float ScaleToMouseLength(float length);

}  // namespace Toolbox

#endif  // MOUSE_POSE_ESTIMATION_FRAMES_H_
