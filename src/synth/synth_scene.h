// The synthetic recording set-up in one object: the top camera over the cage,
// the articulated mouse, the renderer and the depth-sensor model. Renders one
// frame in memory (sensor depth, registered colour, exact depth and the true
// joints), for the capture writer and for training without files.
#ifndef MOUSE_POSE_SYNTH_SYNTH_SCENE_H_
#define MOUSE_POSE_SYNTH_SYNTH_SCENE_H_

#include <vector>

#include <opencv2/core.hpp>

#include "skeleton/mouse.h"
#include "synth/camera.h"
#include "synth/mouse_model.h"
#include "synth/primitives.h"
#include "synth/renderer.h"
#include "synth/sensor_model.h"

namespace synth {

struct SynthFrame {
  cv::Mat depth;        // CV_16UC1, what the depth camera delivers (mm, 0 = missing)
  cv::Mat color;        // CV_8UC3, BGR, registered with depth
  cv::Mat exact_depth;  // CV_32FC1, the renderer's exact depth (mm)
  Posture joints;       // the 26 joints in the camera frame (mm); all zero without a mouse
  bool has_mouse = false;
  cv::Rect mouse_box;   // pixels where the mouse is nearest (exact rendering)
};

class SynthScene {
 public:
  // A cage whose floor lies floor_depth mm below the camera, walls at the
  // image edges.
  explicit SynthScene(double floor_depth, const SensorSettings& sensor = SensorSettings());

  // What a render fills in: everything, or (training) the depth camera's
  // frame and the joints alone. The colour image draws its noise after the
  // depth's, so both give the same depth for the same rng.
  enum class Outputs { kAll, kDepthOnly };

  // Renders the cage with the mouse in the given pose, or empty if pose is null.
  // rng draws the sensor's and the colour camera's noise.
  void Render(const MousePose* pose, cv::RNG* rng, SynthFrame* frame, Outputs outputs = Outputs::kAll);

  const Cage& cage() const { return renderer_.cage(); }
  const Renderer& renderer() const { return renderer_; }
  const MouseModel& model() const { return model_; }
  const SensorSettings& sensor() const { return sensor_; }
  // The camera of the frames rendered from now on.
  void set_sensor(const SensorSettings& sensor) { sensor_ = sensor; }

 private:
  void Colorize(const SceneImage& scene, cv::RNG* rng, cv::Mat* color) const;

  Renderer renderer_;
  SensorSettings sensor_;
  MouseModel model_;
  cv::Mat floor_albedo_;  // CV_32FC3, the bedding's texture, fixed per scene
  std::vector<Primitive> primitives_;
  SceneImage scene_image_;
};

}  // namespace synth

#endif  // MOUSE_POSE_SYNTH_SYNTH_SCENE_H_
