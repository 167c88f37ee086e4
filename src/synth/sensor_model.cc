#include "synth/sensor_model.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace synth {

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

// True when the projector's ray to pixel (row, u) at depth z passes behind a
// nearer surface of the same row: the pixel then gets no pattern and no depth.
static bool InProjectorShadow(const float* row, int cols, int u, double z, double shift_scale,
                              double row_min_depth) {
  if (shift_scale <= 0 || row_min_depth >= z) return false;
  // At column u + k the projector ray has depth 1 / (k / shift_scale + 1 / z).
  const int k_max = static_cast<int>(std::ceil(shift_scale * (1 / row_min_depth - 1 / z)));
  for (int k = 1; k <= k_max && u + k < cols; ++k) {
    double ray_depth = 1 / (k / shift_scale + 1 / z);
    if (row[u + k] < ray_depth - 0.5) return true;
  }
  return false;
}

cv::Mat ApplySensorModel(const cv::Mat& exact_depth, const SensorSettings& settings, double focal_x,
                         cv::RNG* rng) {
  assert(exact_depth.type() == CV_32FC1);
  const int rows = exact_depth.rows, cols = exact_depth.cols;
  cv::Mat noise(rows, cols, CV_32FC1);
  rng->fill(noise, cv::RNG::NORMAL, 0.0, settings.noise_steps);
  cv::Mat drop_draw(rows, cols, CV_32FC1);
  rng->fill(drop_draw, cv::RNG::UNIFORM, 0.0, 1.0);

  const double shift_scale = focal_x * settings.projector_baseline;
  cv::Mat out(rows, cols, CV_16UC1);
  for (int v = 0; v < rows; ++v) {
    const float* row = exact_depth.ptr<float>(v);
    const float* up = exact_depth.ptr<float>(std::max(v - 1, 0));
    const float* down = exact_depth.ptr<float>(std::min(v + 1, rows - 1));
    const float* noise_row = noise.ptr<float>(v);
    const float* drop_row = drop_draw.ptr<float>(v);
    unsigned short* out_row = out.ptr<unsigned short>(v);
    const double row_min = *std::min_element(row, row + cols);
    for (int u = 0; u < cols; ++u) {
      const double z = row[u];
      if (!(z > 0) || InProjectorShadow(row, cols, u, z, shift_scale, row_min)) {
        out_row[u] = 0;
        continue;
      }
      const double left = row[std::max(u - 1, 0)], right = row[std::min(u + 1, cols - 1)];
      const double jump = std::max(std::max(std::abs(z - left), std::abs(z - right)),
                                   std::max(std::abs(z - up[u]), std::abs(z - down[u])));
      const double drop_prob = jump > settings.edge_jump ? settings.edge_drop_prob : settings.random_drop_prob;
      if (drop_row[u] < drop_prob) {
        out_row[u] = 0;
        continue;
      }
      out_row[u] = DepthFromDisparity(settings, settings.disparity_scale / z + noise_row[u]);
    }
  }
  return out;
}

}  // namespace synth
