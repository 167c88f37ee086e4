/*
 * Turns a pose into one synthetic camera frame. Render poses the model, collects its primitives,
 * has the renderer make an exact image, and derives the sensor depth and then the colour from that
 * image. The primitive list and scene image are members reused from call to call, so an instance
 * handles one render at a time. The bedding texture is made once in the constructor.
 */
#include "synth/synth_scene.h"

#include <opencv2/imgproc.hpp>

namespace synth {
namespace {

// Base colours (BGR, 0..255) of the materials.
cv::Vec3f Albedo(Material material) {
  switch (material) {
    case Material::kFloor: return cv::Vec3f(150, 185, 205);  // wood-chip bedding
    case Material::kWall: return cv::Vec3f(205, 200, 195);   // clear plastic over the lab
    case Material::kRim: return cv::Vec3f(120, 120, 120);
    case Material::kFur: return cv::Vec3f(55, 60, 68);       // a dark mouse
    case Material::kSkin: return cv::Vec3f(150, 160, 215);   // ears, paws and tail
  }
  // Reached when the value matches none of the cases; the pixel is then black apart from noise.
  return cv::Vec3f(0, 0, 0);
}

}  // namespace

SynthScene::SynthScene(double floor_depth, const SensorSettings& sensor)
    : renderer_(kTopCamera, Cage::FitToImage(kTopCamera, floor_depth)), sensor_(sensor) {
  // Bedding texture: smoothed noise from a fixed seed, the same in every frame.
  cv::RNG texture_rng(0x5eedbedd);
  // The noise is made at quarter size and enlarged, so the grains span several pixels instead of
  // flickering from one to the next.
  cv::Mat noise(kTopCamera.height / 4, kTopCamera.width / 4, CV_32FC1);
  texture_rng.fill(noise, cv::RNG::NORMAL, 0.0, 1.0);
  cv::GaussianBlur(noise, noise, cv::Size(0, 0), 1.2);
  cv::resize(noise, noise, cv::Size(kTopCamera.width, kTopCamera.height), 0, 0, cv::INTER_LINEAR);
  // Scaling comes last because blurring and resizing shrink the range. The result is a brightness
  // factor from 0.8 to 1.15, equal in all three channels so that the hue stays the same.
  cv::normalize(noise, noise, 0.8, 1.15, cv::NORM_MINMAX);
  cv::Mat channels[3] = {noise, noise, noise};
  cv::merge(channels, 3, floor_albedo_);
}

void SynthScene::Render(const MousePose* pose, cv::RNG* rng, SynthFrame* frame, Outputs outputs) {
  primitives_.clear();
  // The caller may reuse a frame, so joints of an earlier mouse must not survive into an empty
  // one.
  frame->joints = Posture();
  for (auto& joint : frame->joints.joints) joint = Ogre::Vector3::ZERO;
  frame->has_mouse = pose != nullptr;
  if (pose != nullptr) {
    model_.SetPose(*pose, cage().floor_depth);
    model_.GetPrimitives(&primitives_);
    frame->joints = model_.GetJoints();
  }
  renderer_.Render(primitives_, &scene_image_);
  frame->mouse_box = scene_image_.mouse_box;
  frame->depth = ApplySensorModel(scene_image_.depth, sensor_, kTopCamera.fx, rng);
  // The caller's exact_depth and color stay as they were, possibly from an earlier frame.
  if (outputs == Outputs::kDepthOnly) return;
  // A deep copy is needed: assigning a cv::Mat shares its pixels, and scene_image_ is rendered
  // into again next time.
  scene_image_.depth.copyTo(frame->exact_depth);
  Colorize(scene_image_, rng, &frame->color);
}

void SynthScene::Colorize(const SceneImage& scene, cv::RNG* rng, cv::Mat* color) const {
  cv::Mat noise(scene.depth.size(), CV_32FC3);
  rng->fill(noise, cv::RNG::NORMAL, 0.0, 2.5);
  color->create(scene.depth.size(), CV_8UC3);
  for (int v = 0; v < scene.depth.rows; ++v) {
    const unsigned char* material = scene.material.ptr<unsigned char>(v);
    const float* shade = scene.shade.ptr<float>(v);
    const cv::Vec3f* texture = floor_albedo_.ptr<cv::Vec3f>(v);
    const cv::Vec3f* noise_row = noise.ptr<cv::Vec3f>(v);
    cv::Vec3b* out = color->ptr<cv::Vec3b>(v);
    for (int u = 0; u < scene.depth.cols; ++u) {
      const Material m = static_cast<Material>(material[u]);
      cv::Vec3f c = Albedo(m) * shade[u];
      // For example, red 205 at shade 0.5 and texture 1.1 gives 112.75. Noise is added afterwards,
      // so it is as strong in shadow as in light.
      if (m == Material::kFloor) c = c.mul(texture[u]);
      c += noise_row[u];
      out[u] = cv::Vec3b(cv::saturate_cast<unsigned char>(c[0]), cv::saturate_cast<unsigned char>(c[1]),
                         cv::saturate_cast<unsigned char>(c[2]));
    }
  }
}

}  // namespace synth
