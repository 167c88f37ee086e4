/*
 * Renders depth, material and shade by ray casting. The constructor tabulates one ray slope per
 * column and row, then draws the empty cage once from them. Each Render call starts from a copy of
 * that background and lets a primitive replace a pixel only where it is nearer, so the copied cage
 * depth doubles as the depth buffer.
 */
#include "synth/renderer.h"

#include <algorithm>
#include <cmath>

namespace synth {

Cage Cage::FitToImage(const CameraIntrinsics& camera, double floor_depth, double margin_px) {
  Cage cage;
  cage.floor_depth = floor_depth;
  // Puts the wall's foot margin_px in from the left edge: with cx = 320, fx = 600, a margin of 16
  // and depth 820, half_x = 304 * 820 / 600 = 415.5. The cage is symmetric about the optical axis,
  // so the right inset matches only if cx is the image's middle.
  cage.half_x = (camera.cx - margin_px) * floor_depth / camera.fx;
  cage.half_y = (camera.cy - margin_px) * floor_depth / camera.fy;
  return cage;
}

float ShadeFromNormal(const cv::Vec3d& normal, const cv::Vec3d& ray_dir) {
  // Only ray_dir is normalised, so the normal must already have unit length. A surface tilted 60
  // degrees from the ray gets 0.3 + 0.7 * 0.5 = 0.65; one facing away keeps the ambient 0.3.
  double facing = -normal.dot(ray_dir) / cv::norm(ray_dir);
  return static_cast<float>(0.3 + 0.7 * std::max(0.0, facing));
}

Renderer::Renderer(const CameraIntrinsics& camera, const Cage& cage) : camera_(camera), cage_(cage) {
  ray_x_.resize(camera.width);
  ray_y_.resize(camera.height);
  for (int u = 0; u < camera.width; ++u) ray_x_[u] = (u - camera.cx) / camera.fx;
  for (int v = 0; v < camera.height; ++v) ray_y_[v] = (v - camera.cy) / camera.fy;
  // Reads both slope tables, so they must be filled first.
  RenderCage();
}

void Renderer::RenderCage() {
  const int rows = camera_.height, cols = camera_.width;
  background_.depth.create(rows, cols, CV_32FC1);
  background_.material.create(rows, cols, CV_8UC1);
  background_.shade.create(rows, cols, CV_32FC1);
  background_.mouse_box = cv::Rect();
  const double top = cage_.floor_depth - cage_.wall_height;
  for (int v = 0; v < rows; ++v) {
    const double y = ray_y_[v];
    for (int u = 0; u < cols; ++u) {
      const double x = ray_x_[u];
      double z;
      Material material;
      cv::Vec3d normal;
      // The rim is tested first because it hides what lies below. With half_x = 400, top = 700 and
      // floor 820, slope x = 0.5 reaches 350 at the top and 410 at the floor, so it meets the
      // wall, at depth 400 / 0.5 = 800.
      if (std::abs(x * top) > cage_.half_x || std::abs(y * top) > cage_.half_y) {
        z = top;  // beyond the walls' top edge
        material = Material::kRim;
        normal = cv::Vec3d(0, 0, -1);
      } else if (std::abs(x * cage_.floor_depth) <= cage_.half_x &&
                 std::abs(y * cage_.floor_depth) <= cage_.half_y) {
        z = cage_.floor_depth;
        material = Material::kFloor;
        normal = cv::Vec3d(0, 0, -1);
      } else {
        // Inside the opening but past the floor's edge: the first wall crossed.
        double zx = x != 0 ? cage_.half_x / std::abs(x) : HUGE_VAL;
        double zy = y != 0 ? cage_.half_y / std::abs(y) : HUGE_VAL;
        z = std::min(zx, zy);
        material = Material::kWall;
        normal = zx < zy ? cv::Vec3d(x > 0 ? -1 : 1, 0, 0) : cv::Vec3d(0, y > 0 ? -1 : 1, 0);
      }
      background_.depth.at<float>(v, u) = static_cast<float>(z);
      background_.material.at<unsigned char>(v, u) = static_cast<unsigned char>(material);
      background_.shade.at<float>(v, u) = ShadeFromNormal(normal, cv::Vec3d(x, y, 1));
    }
  }
}

cv::Rect Renderer::PixelBounds(const Primitive& primitive) const {
  const cv::Vec3d lo = primitive.lower(), hi = primitive.upper();
  // The corner projection below bounds the solid only if the whole box lies in front of the
  // camera.
  if (lo[2] <= 1e-6) return cv::Rect(0, 0, camera_.width, camera_.height);  // reaches the camera
  double u0 = HUGE_VAL, u1 = -HUGE_VAL, v0 = HUGE_VAL, v1 = -HUGE_VAL;
  for (int corner = 0; corner < 8; ++corner) {
    double x = corner & 1 ? hi[0] : lo[0];
    double y = corner & 2 ? hi[1] : lo[1];
    double z = corner & 4 ? hi[2] : lo[2];
    double u = camera_.ProjectU(x, z), v = camera_.ProjectV(y, z);
    u0 = std::min(u0, u), u1 = std::max(u1, u);
    v0 = std::min(v0, v), v1 = std::max(v1, v);
  }
  int c0 = std::max(0, static_cast<int>(std::floor(u0)));
  int c1 = std::min(camera_.width - 1, static_cast<int>(std::ceil(u1)));
  int r0 = std::max(0, static_cast<int>(std::floor(v0)));
  int r1 = std::min(camera_.height - 1, static_cast<int>(std::ceil(v1)));
  if (c1 < c0 || r1 < r0) return cv::Rect();
  return cv::Rect(c0, r0, c1 - c0 + 1, r1 - r0 + 1);
}

void Renderer::Render(const std::vector<Primitive>& primitives, SceneImage* out) const {
  background_.depth.copyTo(out->depth);
  background_.material.copyTo(out->material);
  background_.shade.copyTo(out->shade);
  // The box grows by union below, so a reused output must start empty.
  out->mouse_box = cv::Rect();
  for (const Primitive& primitive : primitives) {
    const cv::Rect box = PixelBounds(primitive);
    for (int v = box.y; v < box.y + box.height; ++v) {
      float* depth_row = out->depth.ptr<float>(v);
      unsigned char* material_row = out->material.ptr<unsigned char>(v);
      float* shade_row = out->shade.ptr<float>(v);
      for (int u = box.x; u < box.x + box.width; ++u) {
        Hit hit;
        if (!primitive.Intersect(ray_x_[u], ray_y_[v], &hit)) continue;
        // On a tie the earlier surface stays, so of two primitives at equal depth the first in the
        // list wins.
        if (hit.z >= depth_row[u]) continue;
        depth_row[u] = static_cast<float>(hit.z);
        material_row[u] = static_cast<unsigned char>(primitive.material());
        shade_row[u] = ShadeFromNormal(hit.normal, cv::Vec3d(ray_x_[u], ray_y_[v], 1));
        out->mouse_box |= cv::Rect(u, v, 1, 1);
      }
    }
  }
}

}  // namespace synth
