// The synthetic top camera: the 640 x 480 depth camera of the estimator, with its
// intrinsic matrix, looking straight down on the cage floor.
//
// Every 3D position of the synthetic scene is in the CAMERA frame, in millimetres:
// X to the right of the image, Y down the image, Z the depth along the optical
// axis, so that a point projects to pixel u = fx * X / Z + cx, v = fy * Y / Z + cy.
#ifndef MOUSE_POSE_SYNTH_CAMERA_H_
#define MOUSE_POSE_SYNTH_CAMERA_H_

#include <OgrePrerequisites.h>
#include <OgreMatrix4.h>
#include <OgreVector.h>

namespace synth {

struct CameraIntrinsics {
  double fx, fy, cx, cy;
  int width, height;

  // Pixel (u, v) of a camera-frame point; Z must be positive.
  double ProjectU(double x, double z) const { return fx * x / z + cx; }
  double ProjectV(double y, double z) const { return fy * y / z + cy; }
  // Camera-frame point at pixel (u, v) and depth z.
  Ogre::Vector3 BackProject(double u, double v, double z) const;
};

// The estimator's intrinsic matrix (fx, fy, cx, cy) for the 640 x 480 depth image.
constexpr CameraIntrinsics kTopCamera = {583.2829786373293, 579.4112549695428, 320.0, 240.0, 640, 480};

// OGRE view matrix of the top camera for points in the camera frame: it turns the
// frame above (Y down, Z forward) into OGRE's camera space (Y up, looking along -Z).
Ogre::Matrix4 TopViewMatrix();

// OpenGL-style projection matrix of the camera for the given clip planes: with
// TopViewMatrix it maps a camera-frame point to the pixel of the formulas above
// (through the usual screen mapping of normalised device coordinates), and the
// depth near to -1, far to 1.
Ogre::Matrix4 TopProjMatrix(const CameraIntrinsics& camera, float near_plane, float far_plane);

}  // namespace synth

#endif  // MOUSE_POSE_SYNTH_CAMERA_H_
