#include "model/mean_shift.h"

#include <cmath>
#include <limits>

#include "model/kernel_exp.h"

namespace {

// The voted positions still in reach of the search, in list order and as
// separate coordinate arrays so the distance pass vectorises. They are the
// positions within `radius` of `centre`; the window around est is inside that
// ball while |est - centre| + reach(h) <= radius, so no neighbour is missed.
class Candidates {
 public:
  Candidates(const Ogre::Vector3* pts, size_t count) : x_(count), y_(count), z_(count), sq_(count), arg_(count), weight_(count) {
    for (size_t i = 0; i < count; ++i) {
      x_[i] = pts[i].x;
      y_[i] = pts[i].y;
      z_[i] = pts[i].z;
    }
    size_ = count;
  }

  // A bound on the distance of any position whose single-precision squared
  // distance is below h (rounding can shrink a squared distance by a relative
  // few 1e-7 at most).
  static double Reach(float h) { return std::sqrt(static_cast<double>(h)) * 1.001 + 0.01; }

  // Keeps the candidate set small for the window h around est: narrows it
  // from itself when the window is well inside it, or rebuilds it from all
  // positions when est has moved too close to its edge.
  void Fit(const Ogre::Vector3* pts, size_t count, const Ogre::Vector3& est, float h) {
    const double reach = Reach(h);
    const double off = Distance(est, centre_x_, centre_y_, centre_z_);
    if (off + reach > radius_) {
      Rebuild(pts, count, est, 2.0 * reach);
    } else if (radius_ > 4.0 * reach && off + 2.0 * reach <= radius_) {
      Narrow(est, 2.0 * reach);
    }
  }

  // Squared distances from est (as the search computes them) and kernel
  // weights expf(-sq / h) of every candidate; returns the number of
  // neighbours (squared distance below h).
  size_t Prepare(const Ogre::Vector3& est, float h) {
    const float ex = est.x, ey = est.y, ez = est.z;
    const float* __restrict x = x_.data();
    const float* __restrict y = y_.data();
    const float* __restrict z = z_.data();
    float* __restrict sq = sq_.data();
    float* __restrict arg = arg_.data();
    size_t neighbours = 0;
    for (size_t i = 0, n = size_; i < n; ++i) {
      const float dx = ex - x[i];
      const float dy = ey - y[i];
      const float dz = ez - z[i];
      const float d = (dx * dx + dy * dy) + dz * dz;
      sq[i] = d;
      arg[i] = -d / h;
      neighbours += d < h ? 1 : 0;
    }
    kernel_exp::ExpBatch(arg, weight_.data(), size_);
    return neighbours;
  }

  size_t size() const { return size_; }
  const float* x() const { return x_.data(); }
  const float* y() const { return y_.data(); }
  const float* z() const { return z_.data(); }
  const float* sq() const { return sq_.data(); }
  const float* weight() const { return weight_.data(); }

 private:
  static double Distance(const Ogre::Vector3& p, double x, double y, double z) {
    if (!std::isfinite(x)) return 0.0;  // the initial set holds every position
    const double dx = p.x - x, dy = p.y - y, dz = p.z - z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  }

  bool Within(double px, double py, double pz, double limit_sq) const {
    const double dx = px - centre_x_, dy = py - centre_y_, dz = pz - centre_z_;
    return dx * dx + dy * dy + dz * dz <= limit_sq;
  }

  void SetBall(const Ogre::Vector3& centre, double radius) {
    centre_x_ = centre.x;
    centre_y_ = centre.y;
    centre_z_ = centre.z;
    radius_ = radius;
  }

  void Rebuild(const Ogre::Vector3* pts, size_t count, const Ogre::Vector3& centre, double radius) {
    SetBall(centre, radius);
    const double limit_sq = radius * radius * (1.0 + 1e-9);
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
      if (!Within(pts[i].x, pts[i].y, pts[i].z, limit_sq)) continue;
      x_[kept] = pts[i].x;
      y_[kept] = pts[i].y;
      z_[kept] = pts[i].z;
      ++kept;
    }
    size_ = kept;
  }

  void Narrow(const Ogre::Vector3& centre, double radius) {
    SetBall(centre, radius);
    const double limit_sq = radius * radius * (1.0 + 1e-9);
    size_t kept = 0;
    for (size_t i = 0; i < size_; ++i) {
      if (!Within(x_[i], y_[i], z_[i], limit_sq)) continue;
      x_[kept] = x_[i];
      y_[kept] = y_[i];
      z_[kept] = z_[i];
      ++kept;
    }
    size_ = kept;
  }

  std::vector<float> x_, y_, z_, sq_, arg_, weight_;
  size_t size_ = 0;
  double centre_x_ = std::numeric_limits<double>::infinity();
  double centre_y_ = 0, centre_z_ = 0;
  double radius_ = std::numeric_limits<double>::infinity();
};

}  // namespace

void SimpleMeanshift::Do(float h, std::vector<Ogre::Vector3>& pts, Ogre::Vector3& est, int depth) {
  Do(h, pts.data(), pts.size(), est, depth);
}

// Each pass of the loop is one step of the search: neighbours of est (squared
// distance strictly below h, in list order), their Gaussian-weighted mean
// (single-precision sums, double-precision weight total), then stop, narrow
// the window (h * 0.9 in double, rounded to float; 100 moves again) or move.
void SimpleMeanshift::Do(float h, const Ogre::Vector3* pts, size_t count, Ogre::Vector3& est, int depth,
                         std::vector<MeanshiftStep>* trace) {
  if (count == 0) return;
  Candidates candidates(pts, count);
  for (;;) {
    if (trace != nullptr) trace->push_back(MeanshiftStep{est, h, depth});
    if (std::isfinite(est.x) && std::isfinite(est.y) && std::isfinite(est.z)) {
      candidates.Fit(pts, count, est, h);
    }
    const size_t neighbours = candidates.Prepare(est, h);
    const float* x = candidates.x();
    const float* y = candidates.y();
    const float* z = candidates.z();
    const float* sq = candidates.sq();
    const float* weight = candidates.weight();
    float sum_x = 0.0f, sum_y = 0.0f, sum_z = 0.0f;
    double total = 0.0;
    // In list order. A candidate outside the window adds +0, which leaves
    // every sum exactly as it was (the sums start at +0 and so never become
    // -0), so no branch is needed.
    for (size_t i = 0, n = candidates.size(); i < n; ++i) {
      const bool inside = sq[i] < h;
      const float w = weight[i];
      sum_x += inside ? x[i] * w : 0.0f;
      sum_y += inside ? y[i] * w : 0.0f;
      sum_z += inside ? z[i] * w : 0.0f;
      total += inside ? static_cast<double>(w) : 0.0;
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
