// The candidate set of the joint search (SimpleMeanshift): the voted positions
// still in reach of the search's window, kept small as the window narrows and
// moves. Internal to the search (mean_shift.cc and its tests); the positions
// themselves belong to the caller, the working arrays to the search
// (SearchArrays), which this set writes into and reads back.
//
// The set is a ball: every position within `radius` of `centre`, in list
// order, as separate coordinate arrays so the distance pass vectorises. The
// window around est (squared radius h) lies inside the ball while
// |est - centre| + Reach(h) <= radius, so no neighbour is ever missed; more
// candidates than needed change no result, only the time a step takes.
#ifndef MOUSE_POSE_MODEL_MEAN_SHIFT_CANDIDATES_H_
#define MOUSE_POSE_MODEL_MEAN_SHIFT_CANDIDATES_H_

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

#include "model/mean_shift.h"
#include "model/mean_shift_wide.h"

namespace mean_shift_search {

// Rounding can shrink a single-precision squared distance by a relative few
// 1e-7 at most; this margin (a thousandth of the radius, plus 0.01 mm) covers
// it many times over, so a ball of Reach(h) never misses a neighbour.
constexpr double kReachFactor = 1.001;
constexpr double kReachSlack = 0.01;
// A new ball is this many reaches wide: est can then move half a reach
// before the ball must be rebuilt, and a rebuild (a pass over all positions)
// stays rare while the set stays close to the window.
constexpr double kBallReaches = 1.5;
// A ball more than this many reaches wide is narrowed around est: by then
// most candidates lie outside every window the search can still use, and one
// pass over them costs less than carrying them through the coming steps.
constexpr double kNarrowBeyondReaches = 4.0;
// The inner radius of a window of squared radius h, within which every
// position had its float squared distance below h (relative rounding of a
// few 1e-7 at most; 1e-5 and 0.01 mm leave a wide margin).
constexpr double kInnerFactor = 1.0 - 1e-5;
constexpr double kInnerSlack = 0.01;

// Arrays of a search, each with room for every position (plus the padding
// the wide kernels write into). On the wide path one set per thread is kept
// from search to search: fresh arrays cost more than a search.
struct SearchArrays {
  void Reserve(size_t count, bool wide) {
    const size_t size = count + mean_shift_wide::kPad;
    for (std::vector<float>* v : {&x, &y, &z}) {
      if (v->size() < size) v->resize(size);
    }
    if (!wide) return;
    for (std::vector<float>* v : {&d, &nx, &ny, &nz, &nd, &ox, &oy, &oz}) {
      if (v->size() < size) v->resize(size);
    }
  }
  // The candidates and (wide path, while est stays where they were
  // computed) their squared distances from est.
  std::vector<float> x, y, z, d;
  // The wide step's neighbours (positions, squared distances).
  std::vector<float> nx, ny, nz, nd;
  // A wider ball of positions that rebuilds start from (wide path).
  std::vector<float> ox, oy, oz;
};

// At first the candidates are all the positions, read where they are. On the
// wide path a wider ball (the outer set) is kept from earlier, and rebuilds
// start from it rather than from all positions while it holds the new ball.
class Candidates {
 public:
  // With `wide`, the candidate filters run on the AVX-512 kernels. `all` and
  // `arrays` must outlive the set.
  Candidates(const PositionArrays& all, SearchArrays* arrays, bool wide);

  // A bound on the distance of any position whose single-precision squared
  // distance is below h.
  static double Reach(float h) { return std::sqrt(static_cast<double>(h)) * kReachFactor + kReachSlack; }

  // Keeps the candidate set small for the window h around est: narrows it
  // from itself when the window is well inside it, or rebuilds it when est
  // has moved too close to its edge. While the candidates are all the
  // positions, a narrowing pass costs as much as a step's own, so they are
  // narrowed only once the last window left a fair share of them out
  // (`last_held_most` says it did not).
  void Fit(const Ogre::Vector3& est, float h, bool last_held_most);

  // After a step that only narrowed the window (est unchanged), keeps just
  // that step's neighbours: squared distance from est below `h_before`,
  // computed exactly as the step did, in list order. Every neighbour of any
  // narrower window around est is among them, and they hold every position
  // closer to est than the window's inner radius, which becomes the ball.
  void KeepNeighbours(const Ogre::Vector3& est, float h_before);

  // After a step that only narrowed the window: the step's neighbours (in
  // list order, `count` of them in the arrays' n* vectors) become the
  // candidates. The candidates they replace, when they are a ball, become
  // the outer set.
  void AdoptNeighbours(size_t count, const Ogre::Vector3& est, float h_before);

  // With the distances from est known: keeps only the candidates in the
  // window h around est (in order, in place), which becomes the ball.
  // Known distances come with candidates in the arrays (AdoptNeighbours).
  void KeepWindow(const Ogre::Vector3& est, float h);

  // The candidates' squared distances from est, when they are known; else null.
  const float* DistancesFrom(const Ogre::Vector3& est) const {
    const bool same = std::memcmp(&est, &distances_from_, sizeof(est)) == 0;
    return distances_known_ && same ? arrays_->d.data() : nullptr;
  }

  size_t size() const { return size_; }
  const float* x() const { return in_arrays_ ? arrays_->x.data() : all_.x; }
  const float* y() const { return in_arrays_ ? arrays_->y.data() : all_.y; }
  const float* z() const { return in_arrays_ ? arrays_->z.data() : all_.z; }

 private:
  static double Distance(const Ogre::Vector3& p, double x, double y, double z) {
    const double dx = p.x - x, dy = p.y - y, dz = p.z - z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  }

  // The inner radius of the window h (see kInnerFactor).
  static double InnerRadius(float h) { return std::sqrt(static_cast<double>(h)) * kInnerFactor - kInnerSlack; }

  bool Within(double px, double py, double pz, double limit_sq) const {
    const double dx = px - centre_x_, dy = py - centre_y_, dz = pz - centre_z_;
    return dx * dx + dy * dy + dz * dz <= limit_sq;
  }

  void SetBall(const Ogre::Vector3& centre, double radius);
  size_t WideFilter(const float* x, const float* y, const float* z, size_t count, const Ogre::Vector3& centre,
                    double radius);
  void Rebuild(const Ogre::Vector3& centre, double radius);
  void Narrow(const Ogre::Vector3& centre, double radius);

  PositionArrays all_;
  SearchArrays* arrays_;
  bool wide_;
  // The candidates are in arrays_ (else they are all the positions, in all_).
  bool in_arrays_ = false;
  // arrays_->d holds the candidates' squared distances from this point.
  bool distances_known_ = false;
  Ogre::Vector3 distances_from_;
  size_t size_ = 0;
  // The outer set: outer_size_ positions in arrays_->ox, oy, oz (none while
  // 0), holding every position within outer_radius_ of outer_centre_.
  size_t outer_size_ = 0;
  double outer_x_ = 0, outer_y_ = 0, outer_z_ = 0;
  double outer_radius_ = 0.0;
  double centre_x_ = std::numeric_limits<double>::infinity();
  double centre_y_ = 0, centre_z_ = 0;
  double radius_ = std::numeric_limits<double>::infinity();
};

}  // namespace mean_shift_search

#endif  // MOUSE_POSE_MODEL_MEAN_SHIFT_CANDIDATES_H_
