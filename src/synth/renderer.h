// CPU renderer of the synthetic cage: exact nearest-surface depth per pixel by
// casting the ray of every pixel against the static cage (floor, walls, rim) and
// the mouse's primitives. Each primitive only visits the pixels of its projected
// bounding box.
#ifndef MOUSE_POSE_SYNTH_RENDERER_H_
#define MOUSE_POSE_SYNTH_RENDERER_H_

#include <vector>

#include <opencv2/core.hpp>

#include "synth/camera.h"
#include "synth/primitives.h"

namespace synth {

// An open box standing on the floor, centred under the camera: the floor
// rectangle |X| <= half_x, |Y| <= half_y at depth floor_depth, walls up to
// floor_depth - wall_height, and beyond the walls a flat rim at that height.
struct Cage {
  double floor_depth = 820;
  double half_x = 400;
  double half_y = 300;
  double wall_height = 120;

  // A cage whose walls meet the image edges at floor level (inset by margin_px).
  static Cage FitToImage(const CameraIntrinsics& camera, double floor_depth, double margin_px = 16);
};

// The exact scene as seen by the camera.
struct SceneImage {
  cv::Mat depth;     // CV_32FC1, depth Z in mm, every pixel hits something
  cv::Mat material;  // CV_8UC1, a Material per pixel
  cv::Mat shade;     // CV_32FC1, Lambert shading 0..1 of the surface
  cv::Rect mouse_box;  // pixels where a primitive is nearest (empty if none)
};

class Renderer {
 public:
  Renderer(const CameraIntrinsics& camera, const Cage& cage);

  // The empty cage.
  const SceneImage& background() const { return background_; }

  // The cage with the primitives in it.
  void Render(const std::vector<Primitive>& primitives, SceneImage* out) const;

  // Pixel rectangle (clipped to the image) that covers a primitive's bounds.
  cv::Rect PixelBounds(const Primitive& primitive) const;

  const CameraIntrinsics& camera() const { return camera_; }
  const Cage& cage() const { return cage_; }

 private:
  void RenderCage();

  CameraIntrinsics camera_;
  Cage cage_;
  std::vector<double> ray_x_;  // (u - cx) / fx per column
  std::vector<double> ray_y_;  // (v - cy) / fy per row
  SceneImage background_;
};

// Lambert shading with the light at the camera: ambient plus the cosine between
// the normal and the direction back to the camera.
float ShadeFromNormal(const cv::Vec3d& normal, const cv::Vec3d& ray_dir);

}  // namespace synth

#endif  // MOUSE_POSE_SYNTH_RENDERER_H_
