#include "model/mean_shift.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <emmintrin.h>

#include "model/kernel_exp.h"

namespace {

// The voted positions still in reach of the search, in list order and as
// separate coordinate arrays so the distance pass vectorises. They are the
// positions within `radius` of `centre`; the window around est is inside that
// ball while |est - centre| + reach(h) <= radius, so no neighbour is missed.
class Candidates {
 public:
  Candidates(const Ogre::Vector3* pts, size_t count) : x_(count), y_(count), z_(count) {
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

  // After a step that only narrowed the window (est unchanged), keeps just
  // that step's neighbours: squared distance from est below `h_before`,
  // computed exactly as the step did, in list order. Every neighbour of any
  // narrower window around est is among them, and they hold every position
  // closer to est than the inner radius below, which becomes the ball.
  void KeepNeighbours(const Ogre::Vector3& est, float h_before) {
    const float ex = est.x, ey = est.y, ez = est.z;
    float* x = x_.data();
    float* y = y_.data();
    float* z = z_.data();
    size_t kept = 0;
    for (size_t i = 0; i < size_; ++i) {
      const float px = x[i], py = y[i], pz = z[i];
      const float dx = ex - px;
      const float dy = ey - py;
      const float dz = ez - pz;
      const float d = (dx * dx + dy * dy) + dz * dz;
      x[kept] = px;
      y[kept] = py;
      z[kept] = pz;
      kept += d < h_before ? 1 : 0;
    }
    size_ = kept;
    // Rounding changes a squared distance by a relative few 1e-7 at most, so
    // every position within this radius had its squared distance below h.
    SetBall(est, std::sqrt(static_cast<double>(h_before)) * (1.0 - 1e-5) - 0.01);
  }

  size_t size() const { return size_; }
  const float* x() const { return x_.data(); }
  const float* y() const { return y_.data(); }
  const float* z() const { return z_.data(); }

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

  std::vector<float> x_, y_, z_;
  size_t size_ = 0;
  double centre_x_ = std::numeric_limits<double>::infinity();
  double centre_y_ = 0, centre_z_ = 0;
  double radius_ = std::numeric_limits<double>::infinity();
};

// Candidates are summed a block at a time so the summands stay in L1.
constexpr size_t kBlock = 128;

// The summands of one block of one search's candidates, in candidate order:
// w * x, w * y, w * z for a neighbour and +0 for any other candidate or a slot
// past the end (adding +0 leaves a sum that started at +0 exactly as it was:
// such a sum is never -0), and the weight w widened to double.
struct BlockTerms {
  alignas(32) float x[kBlock];
  alignas(32) float y[kBlock];
  alignas(32) float z[kBlock];
  alignas(32) double w[kBlock];
  alignas(32) float sq[kBlock];
  alignas(32) float arg[kBlock];
  alignas(32) float weight[kBlock];
};

// One joint search in progress: the state (est, h, depth) entering its next
// step and its candidate set.
class Search {
 public:
  Search(const Ogre::Vector3* pts, size_t count, const Ogre::Vector3& est, float h, int depth,
         std::vector<MeanshiftStep>* trace)
      : pts_(pts), count_(count), candidates_(pts, count), est_(est), h_(h), depth_(depth), trace_(trace),
        done_(count == 0) {}

  bool done() const { return done_; }
  const Ogre::Vector3& est() const { return est_; }
  size_t size() const { return candidates_.size(); }

  // Enters a step: records its state and fits the candidates to the window.
  void Begin() {
    if (trace_ != nullptr) trace_->push_back(MeanshiftStep{est_, h_, depth_});
    // Dropping the last step's non-neighbours pays once they are a fair share.
    if (narrowed_from_ > 0.0f && last_neighbours_ < size() - size() / 4) {
      candidates_.KeepNeighbours(est_, narrowed_from_);
    }
    if (std::isfinite(est_.x) && std::isfinite(est_.y) && std::isfinite(est_.z)) {
      candidates_.Fit(pts_, count_, est_, h_);
    }
  }

  // Summands of candidates [begin, begin + len), +0 past the last candidate;
  // returns how many of them are neighbours (squared distance below h).
  size_t Fill(size_t begin, size_t len, BlockTerms* t) const {
    const size_t n = begin < size() ? std::min(len, size() - begin) : 0;
    size_t neighbours = 0;
    if (n > 0) {
      const float ex = est_.x, ey = est_.y, ez = est_.z, h = h_;
      const float* __restrict x = candidates_.x() + begin;
      const float* __restrict y = candidates_.y() + begin;
      const float* __restrict z = candidates_.z() + begin;
      float* __restrict sq = t->sq;
      float* __restrict arg = t->arg;
      for (size_t i = 0; i < n; ++i) {
        const float dx = ex - x[i];
        const float dy = ey - y[i];
        const float dz = ez - z[i];
        const float d = (dx * dx + dy * dy) + dz * dz;
        sq[i] = d;
        arg[i] = -d / h;
        neighbours += d < h ? 1 : 0;
      }
      kernel_exp::ExpBatch(t->arg, t->weight, n);
      // A neighbour's summands, +0 (the all-clear mask) for any other
      // candidate; four lanes at a time.
      const __m128 hv = _mm_set1_ps(h);
      size_t i = 0;
      for (; i + 4 <= n; i += 4) {
        const __m128 inside = _mm_cmplt_ps(_mm_load_ps(sq + i), hv);
        const __m128 w = _mm_load_ps(t->weight + i);
        _mm_store_ps(t->x + i, _mm_and_ps(inside, _mm_mul_ps(_mm_loadu_ps(x + i), w)));
        _mm_store_ps(t->y + i, _mm_and_ps(inside, _mm_mul_ps(_mm_loadu_ps(y + i), w)));
        _mm_store_ps(t->z + i, _mm_and_ps(inside, _mm_mul_ps(_mm_loadu_ps(z + i), w)));
        const __m128 kept = _mm_and_ps(inside, w);
        _mm_store_pd(t->w + i, _mm_cvtps_pd(kept));
        _mm_store_pd(t->w + i + 2, _mm_cvtps_pd(_mm_movehl_ps(kept, kept)));
      }
      for (; i < n; ++i) {
        const bool inside = sq[i] < h;
        const float w = t->weight[i];
        t->x[i] = inside ? x[i] * w : 0.0f;
        t->y[i] = inside ? y[i] * w : 0.0f;
        t->z[i] = inside ? z[i] * w : 0.0f;
        t->w[i] = inside ? static_cast<double>(w) : 0.0;
      }
    }
    for (size_t i = n; i < len; ++i) {
      t->x[i] = t->y[i] = t->z[i] = 0.0f;
      t->w[i] = 0.0;
    }
    return neighbours;
  }

  // Ends the step with the neighbours' sums: stop, narrow the window (h * 0.9
  // in double, rounded to float; 100 moves again) or move.
  void End(float sum_x, float sum_y, float sum_z, double total, size_t neighbours) {
    if (neighbours == 0) {
      done_ = true;
      return;
    }
    float mean_x = sum_x, mean_y = sum_y, mean_z = sum_z;
    if (total != 0.0) {
      const float inv = 1.0f / static_cast<float>(total);
      mean_x = sum_x * inv;
      mean_y = sum_y * inv;
      mean_z = sum_z * inv;
    }
    const float shift_x = mean_x - est_.x;
    const float shift_y = mean_y - est_.y;
    const float shift_z = mean_z - est_.z;
    if (neighbours <= 8 || !(h_ > 49)) {
      done_ = true;
      return;
    }
    const float length = std::sqrt((shift_x * shift_x + shift_y * shift_y) + shift_z * shift_z);
    last_neighbours_ = neighbours;
    narrowed_from_ = 0.0f;
    if (length < 1.0f || depth_ == 0) {
      narrowed_from_ = h_;
      h_ = static_cast<float>(static_cast<double>(h_) * 0.9);
      depth_ = 100;
    } else {
      est_.x = est_.x + shift_x;
      est_.y = est_.y + shift_y;
      est_.z = est_.z + shift_z;
      depth_ = depth_ - 1;
    }
  }

 private:
  const Ogre::Vector3* pts_;
  size_t count_;
  Candidates candidates_;
  Ogre::Vector3 est_;
  float h_;
  int depth_;
  std::vector<MeanshiftStep>* trace_;
  bool done_;
  // When the last step only narrowed the window: its h and neighbour count.
  float narrowed_from_ = 0.0f;
  size_t last_neighbours_ = 0;
};

}  // namespace

void SimpleMeanshift::Do(float h, std::vector<Ogre::Vector3>& pts, Ogre::Vector3& est, int depth) {
  Do(h, pts.data(), pts.size(), est, depth);
}

// Each pass of the loop is one step of the search: neighbours of est
// (squared distance strictly below h, in list order), their Gaussian-weighted
// mean (single-precision sums, double-precision weight total), then stop,
// narrow the window or move. The summands are prepared a block at a time with
// vector arithmetic; the sums then take them one by one in list order.
void SimpleMeanshift::Do(float h, const Ogre::Vector3* pts, size_t count, Ogre::Vector3& est, int depth,
                         std::vector<MeanshiftStep>* trace) {
  Search search(pts, count, est, h, depth, trace);
  std::unique_ptr<BlockTerms> terms(new BlockTerms);
  while (!search.done()) {
    search.Begin();
    float sum_x = 0.0f, sum_y = 0.0f, sum_z = 0.0f;
    double total = 0.0;
    size_t neighbours = 0;
    const size_t size = search.size();
    for (size_t begin = 0; begin < size; begin += kBlock) {
      const size_t len = std::min(kBlock, size - begin);
      neighbours += search.Fill(begin, len, terms.get());
      const float* tx = terms->x;
      const float* ty = terms->y;
      const float* tz = terms->z;
      const double* tw = terms->w;
      size_t i = 0;
      // Four summands per turn, still one after another.
      for (; i + 4 <= len; i += 4) {
        sum_x += tx[i];
        sum_y += ty[i];
        sum_z += tz[i];
        total += tw[i];
        sum_x += tx[i + 1];
        sum_y += ty[i + 1];
        sum_z += tz[i + 1];
        total += tw[i + 1];
        sum_x += tx[i + 2];
        sum_y += ty[i + 2];
        sum_z += tz[i + 2];
        total += tw[i + 2];
        sum_x += tx[i + 3];
        sum_y += ty[i + 3];
        sum_z += tz[i + 3];
        total += tw[i + 3];
      }
      for (; i < len; ++i) {
        sum_x += tx[i];
        sum_y += ty[i];
        sum_z += tz[i];
        total += tw[i];
      }
    }
    search.End(sum_x, sum_y, sum_z, total, neighbours);
  }
  est = search.est();
}
