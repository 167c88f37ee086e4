#include "model/mean_shift.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include <emmintrin.h>

#include "model/kernel_exp.h"
#include "model/mean_shift_candidates.h"
#include "model/mean_shift_wide.h"

namespace {

using mean_shift_search::Candidates;
using mean_shift_search::SearchArrays;

// The search ends at a window holding too few neighbours or once the window
// is small enough (the stop rule's constants, in the header).
bool StopsAt(size_t neighbours, float h) {
  return neighbours <= SimpleMeanshift::kFewestNeighbours || !(h > SimpleMeanshift::kSmallestWindow);
}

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
  Search(const PositionArrays& pts, const Ogre::Vector3& est, float h, int depth,
         std::vector<MeanshiftStep>* trace, SearchArrays* arrays, bool wide)
      : arrays_(arrays), candidates_(pts, arrays, wide), est_(est), h_(h), depth_(depth), trace_(trace),
        done_(pts.count == 0), last_neighbours_(pts.count) {}

  bool done() const { return done_; }
  const Ogre::Vector3& est() const { return est_; }
  size_t size() const { return candidates_.size(); }

  // Enters a step: records its state and fits the candidates to the window.
  // `keep_neighbours` lets the step drop the last step's non-neighbours when
  // that step only narrowed the window.
  void Begin(bool keep_neighbours = true) {
    if (trace_ != nullptr) trace_->push_back(MeanshiftStep{est_, h_, depth_});
    // Dropping the last step's non-neighbours pays once they are a fair share.
    if (keep_neighbours && narrowed_from_ > 0.0f && last_neighbours_ < size() - size() / 4) {
      candidates_.KeepNeighbours(est_, narrowed_from_);
    }
    if (std::isfinite(est_.x) && std::isfinite(est_.y) && std::isfinite(est_.z)) {
      const bool last_held_most = last_neighbours_ >= size() - size() / 8;
      candidates_.Fit(est_, h_, last_held_most);
    }
  }

  // One step on the wide kernels: the neighbours are packed first, and their
  // summands made and summed only when the sums decide the step.
  void WideStep() {
    Begin(false);
    SearchArrays* a = arrays_;
    // The step works on candidates with their distances from est. While est
    // stays (after narrowing steps) those are the current candidates, thinned
    // once a quarter of them has left the window; after a move the
    // neighbours are packed afresh.
    const float* x;
    const float* y;
    const float* z;
    const float* d;
    size_t count;
    const bool known = candidates_.DistancesFrom(est_) != nullptr;
    if (known) {
      x = candidates_.x();
      y = candidates_.y();
      z = candidates_.z();
      d = candidates_.DistancesFrom(est_);
      count = size();
    } else {
      count = mean_shift_wide::CollectNeighbours(candidates_.x(), candidates_.y(), candidates_.z(), size(), est_.x,
                                                 est_.y, est_.z, h_, a->nx.data(), a->ny.data(), a->nz.data(),
                                                 a->nd.data());
      x = a->nx.data();
      y = a->ny.data();
      z = a->nz.data();
      d = a->nd.data();
      next_bound_known_ = false;
    }
    // The bound of this window, worked out by the last step when it was the
    // next one. Else, on candidates left by a narrowing step, this window's
    // and the next one's in one pass (est mostly stays on through several
    // narrowing steps); after a move, this window's alone (moves mostly come
    // in runs, and the next window's would be wasted).
    mean_shift_wide::BoundResult bound;
    if (next_bound_known_ && next_bound_h_ == h_) {
      bound = next_bound_;
    } else if (!known) {
      bound.surely_short = mean_shift_wide::ShiftSurelyShort(x, y, z, d, count, h_, est_.x, est_.y, est_.z,
                                                             &bound.neighbours);
    } else {
      const float h_next = NarrowedH(h_);
      mean_shift_wide::ShiftSurelyShortTwice(x, y, z, d, count, h_, h_next, est_.x, est_.y, est_.z, &bound,
                                             &next_bound_);
      next_bound_h_ = h_next;
    }
    // Valid while est stays: the candidates then only lose positions outside
    // this window, which leaves the next window's neighbours as they are and
    // its bound (worked out over more candidates) safe.
    next_bound_known_ = known;
    const size_t n = bound.neighbours;
    const bool surely_short = bound.surely_short;
    if (StopsAt(n, h_) || depth_ == 0) {
      // Stop (no neighbours, too few, or the window is small enough), or
      // narrow the window whatever the mean (no moves left).
      End(0.0f, 0.0f, 0.0f, 0.0, n);
    } else if (surely_short) {
      // Most narrowing steps are settled by a bound, without exact sums.
      Narrow(n);
    } else {
      const mean_shift_wide::ExactSums sums = mean_shift_wide::WeightedSums(x, y, z, d, count, h_);
      End(sums.x, sums.y, sums.z, sums.total, n);
    }
    if (done_ || narrowed_from_ == 0.0f) return;
    // est stayed: the neighbours of this window hold those of every narrower one.
    if (!known) {
      candidates_.AdoptNeighbours(n, est_, narrowed_from_);
    } else if (n < size() - size() / 4) {
      candidates_.KeepWindow(est_, narrowed_from_);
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

  // The window a narrowing step leads to: h * 0.9 in double, rounded to float.
  static float NarrowedH(float h) { return static_cast<float>(static_cast<double>(h) * SimpleMeanshift::kNarrowing); }

  // Ends a step that narrows the window (100 moves again); est stays.
  void Narrow(size_t neighbours) {
    last_neighbours_ = neighbours;
    narrowed_from_ = h_;
    h_ = NarrowedH(h_);
    depth_ = SimpleMeanshift::kMovesPerWindow;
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
    if (StopsAt(neighbours, h_)) {
      done_ = true;
      return;
    }
    const float length = std::sqrt((shift_x * shift_x + shift_y * shift_y) + shift_z * shift_z);
    if (length < SimpleMeanshift::kShortestMove || depth_ == 0) {
      Narrow(neighbours);
    } else {
      last_neighbours_ = neighbours;
      narrowed_from_ = 0.0f;
      est_.x = est_.x + shift_x;
      est_.y = est_.y + shift_y;
      est_.z = est_.z + shift_z;
      depth_ = depth_ - 1;
      next_bound_known_ = false;
    }
  }

 private:
  SearchArrays* arrays_;
  Candidates candidates_;
  Ogre::Vector3 est_;
  float h_;
  int depth_;
  std::vector<MeanshiftStep>* trace_;
  bool done_;
  // When the last step only narrowed the window: its h. The last step's
  // neighbour count (before the first step, every position: nothing is known
  // yet, and narrowing first would save nothing).
  float narrowed_from_ = 0.0f;
  size_t last_neighbours_;
  // The narrowing bound of window next_bound_h_ around est, when known (wide path).
  bool next_bound_known_ = false;
  float next_bound_h_ = 0.0f;
  mean_shift_wide::BoundResult next_bound_{false, 0};
};

}  // namespace

namespace {

// Set by UsePath; kAuto until then.
MeanshiftPath g_path = MeanshiftPath::kAuto;

// The weight total is exact in double for fewer than 2^28 weights.
constexpr size_t kWideMaxCount = size_t{1} << 28;

bool UseWide(size_t count) {
  if (count >= kWideMaxCount || g_path == MeanshiftPath::kPortable) return false;
  return mean_shift_wide::Available();
}

// Each pass of the loop is one step of the search on the AVX-512 kernels:
// pack the neighbours of est, then (when the mean decides the step) their
// summands, summed in list order sixteen at a time by the exact ordered sum.
void DoWide(float h, const PositionArrays& pts, Ogre::Vector3& est, int depth, std::vector<MeanshiftStep>* trace) {
  static thread_local SearchArrays arrays;
  Search search(pts, est, h, depth, trace, &arrays, true);
  while (!search.done()) search.WideStep();
  est = search.est();
}

// Each pass of the loop is one step of the search: neighbours of est
// (squared distance strictly below h, in list order), their Gaussian-weighted
// mean (single-precision sums, double-precision weight total), then stop,
// narrow the window or move. The summands are prepared a block at a time with
// vector arithmetic; the sums then take them one by one in list order.
void DoPortable(float h, const PositionArrays& pts, Ogre::Vector3& est, int depth,
                std::vector<MeanshiftStep>* trace) {
  SearchArrays arrays;
  Search search(pts, est, h, depth, trace, &arrays, false);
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

}  // namespace

void SimpleMeanshift::Do(float h, std::vector<Ogre::Vector3>& pts, Ogre::Vector3& est, int depth) {
  Do(h, pts.data(), pts.size(), est, depth);
}

void SimpleMeanshift::Do(float h, const Ogre::Vector3* pts, size_t count, Ogre::Vector3& est, int depth,
                         std::vector<MeanshiftStep>* trace) {
  // The positions as coordinate arrays, kept per thread for their capacity.
  static thread_local std::vector<float> x, y, z;
  x.resize(count);
  y.resize(count);
  z.resize(count);
  for (size_t i = 0; i < count; ++i) {
    x[i] = pts[i].x;
    y[i] = pts[i].y;
    z[i] = pts[i].z;
  }
  Do(h, PositionArrays{x.data(), y.data(), z.data(), count}, est, depth, trace);
}

void SimpleMeanshift::Do(float h, const PositionArrays& pts, Ogre::Vector3& est, int depth,
                         std::vector<MeanshiftStep>* trace) {
  if (UseWide(pts.count)) {
    DoWide(h, pts, est, depth, trace);
  } else {
    DoPortable(h, pts, est, depth, trace);
  }
}

bool SimpleMeanshift::WidePathAvailable() { return mean_shift_wide::Available(); }

void SimpleMeanshift::UsePath(MeanshiftPath path) { g_path = path; }
