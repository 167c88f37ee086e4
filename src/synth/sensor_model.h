// Depth-sensor model: turns the exact depth of the renderer into what a
// structured-light depth camera delivers. Depth is measured as disparity, so the
// millimetre steps grow with the square of the distance; the disparity carries
// Gaussian noise before it is quantised; the projector, beside the camera, leaves
// a shadow without depth next to raised objects; pixels at depth edges drop out
// at random (mostly those on the far side of the edge, whose matching window
// straddles the nearer surface), and so do a few pixels anywhere. Missing
// pixels read 0.
#ifndef MOUSE_POSE_SYNTH_SENSOR_MODEL_H_
#define MOUSE_POSE_SYNTH_SENSOR_MODEL_H_

#include <string>

#include <opencv2/core.hpp>

namespace synth {

// The kinds of depth camera a lab may use, as presets of the settings below.
enum class SensorVariant { kStructured, kNoisy, kClean, kTimeOfFlight };

struct SensorSettings {
  // Depth (mm) = disparity_scale / disparity, disparity counted in quantisation
  // steps. 75 mm baseline x 583 px focal length x 8 sub-pixel steps: a step is
  // 1.8 mm at 800 mm, 2.9 mm at 1 m.
  double disparity_scale = 75.0 * 583.28 * 8;
  // Standard deviation of the disparity noise, in quantisation steps.
  double noise_steps = 0.4;
  // Projector baseline (mm) towards +X; 0 turns the projector shadow off.
  double projector_baseline = 75.0;
  // A depth difference (mm) to a 4-neighbour above this marks a depth edge.
  double edge_jump = 8.0;
  // Chance that a pixel on the far side of a depth edge drops out.
  double edge_drop_prob = 0.35;
  // Chance that a pixel on the near side of a depth edge drops out.
  double edge_near_drop_prob = 0.05;
  // Chance that any other pixel drops out.
  double random_drop_prob = 0.002;
  // A time-of-flight camera instead: depth measured directly, with Gaussian
  // noise of tof_noise_mm and no disparity steps or projector shadow; a pixel
  // on a depth edge mixes the near and the far surface (a "flying pixel",
  // somewhere between the two) with chance flying_pixel_prob.
  bool time_of_flight = false;
  double tof_noise_mm = 1.0;
  double flying_pixel_prob = 0.5;

  static SensorSettings Preset(SensorVariant variant);
  // A camera drawn at random around the presets, as training sees them.
  static SensorSettings Sample(cv::RNG* rng);
};

// "structured", "noisy", "clean", "tof"; false for any other name.
bool ParseSensorVariant(const std::string& name, SensorVariant* variant);

// Quantisation step (mm) of the sensor at depth z.
double DepthStep(const SensorSettings& settings, double z);

// The noise-free measurement: depth z rounded to the sensor's disparity grid,
// then to whole millimetres.
unsigned short QuantizeDepth(const SensorSettings& settings, double z);

// Sensor image (CV_16UC1, mm, 0 = missing) of an exact depth image (CV_32FC1, mm).
// The RNG is the only source of randomness.
cv::Mat ApplySensorModel(const cv::Mat& exact_depth, const SensorSettings& settings,
                         double focal_x, cv::RNG* rng);

}  // namespace synth

#endif  // MOUSE_POSE_SYNTH_SENSOR_MODEL_H_
