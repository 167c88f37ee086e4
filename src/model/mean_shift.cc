#include "model/mean_shift.h"

#include <cmath>

void SimpleMeanshift::Do(float h, std::vector<Ogre::Vector3>& pts, Ogre::Vector3& est, int depth) {
  Do(h, pts.data(), pts.size(), est, depth);
}

void SimpleMeanshift::Do(float h, const Ogre::Vector3* pts, size_t count, Ogre::Vector3& est, int depth,
                         std::vector<MeanshiftStep>* trace) {
  if (count == 0) return;
  for (;;) {
    if (trace != nullptr) trace->push_back(MeanshiftStep{est, h, depth});
    size_t neighbours = 0;
    float sum_x = 0.0f, sum_y = 0.0f, sum_z = 0.0f;
    double total = 0.0;
    for (size_t i = 0; i < count; ++i) {
      const Ogre::Vector3& p = pts[i];
      const float dx = est.x - p.x;
      const float dy = est.y - p.y;
      const float dz = est.z - p.z;
      const float sq = (dx * dx + dy * dy) + dz * dz;
      if (!(sq < h)) continue;
      const float w = expf(-sq / h);
      sum_x += p.x * w;
      sum_y += p.y * w;
      sum_z += p.z * w;
      total += static_cast<double>(w);
      ++neighbours;
    }
    if (neighbours == 0) return;
    float mean_x = sum_x, mean_y = sum_y, mean_z = sum_z;
    if (total != 0.0) {
      const float inv = 1.0f / static_cast<float>(total);
      mean_x = sum_x * inv;
      mean_y = sum_y * inv;
      mean_z = sum_z * inv;
    }
    const float shift_x = mean_x - est.x;
    const float shift_y = mean_y - est.y;
    const float shift_z = mean_z - est.z;
    if (neighbours <= 8 || !(h > 49)) return;
    const float length = std::sqrt((shift_x * shift_x + shift_y * shift_y) + shift_z * shift_z);
    if (length < 1.0f || depth == 0) {
      h = static_cast<float>(static_cast<double>(h) * 0.9);
      depth = 100;
    } else {
      est.x = est.x + shift_x;
      est.y = est.y + shift_y;
      est.z = est.z + shift_z;
      depth = depth - 1;
    }
  }
}
