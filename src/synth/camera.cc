/*
 * Converts between pixels, camera-frame points and OGRE's clip space, using the same intrinsics
 * throughout.
 */
#include "synth/camera.h"

namespace synth {

// The inverse of ProjectU and ProjectV at a known depth.
Ogre::Vector3 CameraIntrinsics::BackProject(double u, double v, double z) const {
  return Ogre::Vector3(static_cast<float>((u - cx) * z / fx), static_cast<float>((v - cy) * z / fy),
                       static_cast<float>(z));
}

Ogre::Matrix4 TopViewMatrix() {
  // Negates Y and Z: (1, 2, 800) becomes (1, -2, -800).
  return Ogre::Matrix4(1, 0, 0, 0,
                       0, -1, 0, 0,
                       0, 0, -1, 0,
                       0, 0, 0, 1);
}

Ogre::Matrix4 TopProjMatrix(const CameraIntrinsics& camera, float near_plane, float far_plane) {
  const double w = camera.width, h = camera.height;
  const double n = near_plane, f = far_plane;
  // The last row makes w equal to the depth Z, so dividing by w gives the perspective. The near
  // and far planes must differ.
  return Ogre::Matrix4(static_cast<float>(2 * camera.fx / w), 0, static_cast<float>((w - 2 * camera.cx) / w), 0,
                       0, static_cast<float>(2 * camera.fy / h), static_cast<float>((2 * camera.cy - h) / h), 0,
                       0, 0, static_cast<float>(-(f + n) / (f - n)), static_cast<float>(-2 * f * n / (f - n)),
                       0, 0, -1, 0);
}

}  // namespace synth
