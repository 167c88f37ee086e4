#include "model/mean_shift_settle.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "model/kernel_exp.h"

namespace MeanshiftSettle {

namespace {

constexpr float kWindow = SimpleMeanshift::kSmallestWindow;
// Votes within this distance (mm) of where they were gathered are kept for
// the moves (settling moves a few millimetres at most); they are gathered
// again once the estimate has gone so far that its window could reach past
// them.
const float kWindowRadius = std::sqrt(kWindow);
const float kGatherRadius = 2 * kWindowRadius;

// Votes as coordinate arrays, filled by index (scratch, kept per thread for
// its capacity).
struct Positions {
  std::vector<float> x, y, z;
  size_t size = 0;
  void Reserve(size_t n) {
    if (x.size() >= n) return;
    x.resize(n);
    y.resize(n);
    z.resize(n);
  }
};

// The votes within kGatherRadius of centre.
void Gather(const PositionArrays& votes, const Ogre::Vector3& centre, Positions* near) {
  near->Reserve(votes.count);
  float* __restrict nx = near->x.data();
  float* __restrict ny = near->y.data();
  float* __restrict nz = near->z.data();
  const float reach_sq = kGatherRadius * kGatherRadius;
  size_t n = 0;
  for (size_t i = 0; i < votes.count; ++i) {
    const float dx = votes.x[i] - centre.x, dy = votes.y[i] - centre.y, dz = votes.z[i] - centre.z;
    if (!(dx * dx + dy * dy + dz * dz < reach_sq)) continue;
    nx[n] = votes.x[i];
    ny[n] = votes.y[i];
    nz[n] = votes.z[i];
    ++n;
  }
  near->size = n;
}

// The votes in a window with their kernel exponents and weights (scratch).
struct WindowScratch {
  Positions votes;
  std::vector<float> arg, weight;
};

// The weighted mean of the votes in est's window; false when the window
// holds too few of them to follow.
bool WindowMean(const Positions& near, const Ogre::Vector3& est, WindowScratch* inside, Ogre::Vector3* mean) {
  inside->votes.Reserve(near.size);
  inside->arg.resize(std::max(inside->arg.size(), near.size));
  inside->weight.resize(inside->arg.size());
  float* __restrict ix = inside->votes.x.data();
  float* __restrict iy = inside->votes.y.data();
  float* __restrict iz = inside->votes.z.data();
  float* __restrict arg = inside->arg.data();
  float* __restrict weight = inside->weight.data();
  size_t n = 0;
  for (size_t i = 0; i < near.size; ++i) {
    const float dx = near.x[i] - est.x, dy = near.y[i] - est.y, dz = near.z[i] - est.z;
    const float d = dx * dx + dy * dy + dz * dz;
    if (!(d < kWindow)) continue;
    ix[n] = near.x[i];
    iy[n] = near.y[i];
    iz[n] = near.z[i];
    arg[n] = -d / kWindow;
    ++n;
  }
  if (n <= SimpleMeanshift::kFewestNeighbours) return false;
  kernel_exp::ExpBatch(arg, weight, n);
  double sum_x = 0, sum_y = 0, sum_z = 0, total = 0;
  for (size_t i = 0; i < n; ++i) {
    sum_x += weight[i] * ix[i];
    sum_y += weight[i] * iy[i];
    sum_z += weight[i] * iz[i];
    total += weight[i];
  }
  *mean = Ogre::Vector3(static_cast<float>(sum_x / total), static_cast<float>(sum_y / total),
                        static_cast<float>(sum_z / total));
  return true;
}

}  // namespace

int Settle(const PositionArrays& votes, Ogre::Vector3* est) {
  static thread_local Positions near_scratch;
  static thread_local WindowScratch window_scratch;
  Positions& near = near_scratch;
  Ogre::Vector3 gathered_at = *est;
  Gather(votes, gathered_at, &near);
  int moves = 0;
  while (moves < kMostMoves) {
    if (est->distance(gathered_at) > kGatherRadius - kWindowRadius) {
      gathered_at = *est;
      Gather(votes, gathered_at, &near);
    }
    Ogre::Vector3 mean;
    if (!WindowMean(near, *est, &window_scratch, &mean)) break;
    const float move = mean.distance(*est);
    *est = mean;
    ++moves;
    if (move < kSettledMove) break;
  }
  return moves;
}

}  // namespace MeanshiftSettle
