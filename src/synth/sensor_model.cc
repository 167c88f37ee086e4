#include "synth/sensor_model.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <vector>

namespace synth {

SensorSettings SensorSettings::Preset(SensorVariant variant) {
  SensorSettings s;
  switch (variant) {
    case SensorVariant::kStructured: break;
    case SensorVariant::kNoisy:  // an older or farther camera: more noise and holes
      s.noise_steps = 0.8;
      s.edge_drop_prob = 0.55;
      s.edge_near_drop_prob = 0.12;
      s.random_drop_prob = 0.01;
      break;
    case SensorVariant::kClean:
      s.noise_steps = 0.2;
      s.edge_drop_prob = 0.15;
      s.edge_near_drop_prob = 0.02;
      s.random_drop_prob = 0.0005;
      break;
    case SensorVariant::kTimeOfFlight:
      s.time_of_flight = true;
      s.projector_baseline = 0;
      s.edge_drop_prob = 0.1;
      s.edge_near_drop_prob = 0.02;
      s.random_drop_prob = 0.001;
      break;
  }
  return s;
}

SensorSettings SensorSettings::Sample(cv::RNG* rng) {
  const SensorVariant variants[] = {SensorVariant::kStructured, SensorVariant::kNoisy, SensorVariant::kClean,
                                    SensorVariant::kTimeOfFlight};
  SensorSettings s = Preset(variants[rng->uniform(0, 4)]);
  // Every camera differs a little from its kind's preset.
  s.noise_steps *= rng->uniform(0.7, 1.3);
  s.tof_noise_mm = rng->uniform(0.5, 2.0);
  s.edge_drop_prob = std::min(0.9, s.edge_drop_prob * rng->uniform(0.6, 1.4));
  s.random_drop_prob *= rng->uniform(0.5, 2.0);
  s.flying_pixel_prob = rng->uniform(0.2, 0.8);
  return s;
}

bool ParseSensorVariant(const std::string& name, SensorVariant* variant) {
  if (name == "structured") *variant = SensorVariant::kStructured;
  else if (name == "noisy") *variant = SensorVariant::kNoisy;
  else if (name == "clean") *variant = SensorVariant::kClean;
  else if (name == "tof") *variant = SensorVariant::kTimeOfFlight;
  else return false;
  return true;
}

double DepthStep(const SensorSettings& settings, double z) {
  return z * z / settings.disparity_scale;
}

static unsigned short DepthFromDisparity(const SensorSettings& settings, double disparity) {
  double steps = std::round(disparity);
  if (steps < 1) return 0;
  double z = std::round(settings.disparity_scale / steps);
  return z > 65535 ? 0 : static_cast<unsigned short>(z);
}

unsigned short QuantizeDepth(const SensorSettings& settings, double z) {
  if (!(z > 0)) return 0;
  return DepthFromDisparity(settings, settings.disparity_scale / z);
}

// Marks the pixels of one row that the projector, shift_scale / z pixels to
// the right (focal length x baseline), does not reach. A point's column in the
// projector's image is u - shift_scale / z; along one projector ray only the
// nearest point is lit, and the points of a row that share a projector column
// with a nearer point all lie to its left. So scanning from the right, a pixel
// is in shadow when a pixel to its right already reached a projector column at
// or left of its own.
static void ProjectorShadowRow(const float* row, int cols, double shift_scale, unsigned char* shadow) {
  double min_column = HUGE_VAL;
  for (int u = cols - 1; u >= 0; --u) {
    shadow[u] = 0;
    if (!(row[u] > 0)) continue;
    const double column = u - shift_scale / row[u];
    if (column >= min_column) {
      shadow[u] = 1;
    } else {
      min_column = column;
    }
  }
}

// One time-of-flight pixel: the exact depth z plus unit_noise (a standard
// normal draw) times tof_noise_mm; on the far side of an edge, with chance
// flying_pixel_prob, somewhere between z and the nearer surface's depth.
// draw: uniform in [0, 1).
static unsigned short TimeOfFlightDepth(const SensorSettings& settings, double z, double nearer, double unit_noise,
                                        double draw, bool far_edge) {
  double depth = z + unit_noise * settings.tof_noise_mm;
  if (far_edge && draw < settings.flying_pixel_prob) {
    depth = nearer + (draw / settings.flying_pixel_prob) * (z - nearer) + unit_noise * settings.tof_noise_mm;
  }
  const double rounded = std::round(depth);
  return rounded < 1 || rounded > 65535 ? 0 : static_cast<unsigned short>(rounded);
}

cv::Mat ApplySensorModel(const cv::Mat& exact_depth, const SensorSettings& settings, double focal_x,
                         cv::RNG* rng) {
  assert(exact_depth.type() == CV_32FC1);
  const int rows = exact_depth.rows, cols = exact_depth.cols;
  cv::Mat noise(rows, cols, CV_32FC1);
  rng->fill(noise, cv::RNG::NORMAL, 0.0, settings.time_of_flight ? 1.0 : settings.noise_steps);
  cv::Mat drop_draw(rows, cols, CV_32FC1);
  rng->fill(drop_draw, cv::RNG::UNIFORM, 0.0, 1.0);

  const double shift_scale = focal_x * settings.projector_baseline;
  std::vector<unsigned char> shadow(cols, 0);
  cv::Mat out(rows, cols, CV_16UC1);
  for (int v = 0; v < rows; ++v) {
    const float* row = exact_depth.ptr<float>(v);
    const float* up = exact_depth.ptr<float>(std::max(v - 1, 0));
    const float* down = exact_depth.ptr<float>(std::min(v + 1, rows - 1));
    const float* noise_row = noise.ptr<float>(v);
    const float* drop_row = drop_draw.ptr<float>(v);
    unsigned short* out_row = out.ptr<unsigned short>(v);
    if (shift_scale > 0) ProjectorShadowRow(row, cols, shift_scale, shadow.data());
    for (int u = 0; u < cols; ++u) {
      const double z = row[u];
      if (!(z > 0) || shadow[u]) {
        out_row[u] = 0;
        continue;
      }
      // How far this pixel lies behind (far side) or in front of (near side)
      // its 4-neighbours.
      const double left = row[std::max(u - 1, 0)], right = row[std::min(u + 1, cols - 1)];
      const double above = up[u], below = down[u];
      const double behind = z - std::min(std::min(left, right), std::min(above, below));
      const double in_front = std::max(std::max(left, right), std::max(above, below)) - z;
      const double drop_prob = behind > settings.edge_jump     ? settings.edge_drop_prob
                               : in_front > settings.edge_jump ? settings.edge_near_drop_prob
                                                               : settings.random_drop_prob;
      if (drop_row[u] < drop_prob) {
        out_row[u] = 0;
        continue;
      }
      if (settings.time_of_flight) {
        // The pixel was kept, so its drop draw is uniform above drop_prob: reused.
        const double draw = (drop_row[u] - drop_prob) / (1 - drop_prob);
        out_row[u] = TimeOfFlightDepth(settings, z, z - behind, noise_row[u], draw, behind > settings.edge_jump);
      } else {
        out_row[u] = DepthFromDisparity(settings, settings.disparity_scale / z + noise_row[u]);
      }
    }
  }
  return out;
}

}  // namespace synth
