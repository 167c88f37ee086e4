/*
 * Shrinks a list of 3D positions by stable filtering passes that pack survivors to the front of
 * the working arrays, recording after each pass the ball they cover. Fit runs ahead of a search
 * step and re-establishes that the ball covers the window; KeepNeighbours, AdoptNeighbours or
 * KeepWindow run after one and reuse what it found. Reads go through x(), y() and z(), which
 * switch from the caller's positions to the working arrays once in_arrays_ is set.
 */
#include "model/mean_shift_candidates.h"

namespace mean_shift_search {

Candidates::Candidates(const PositionArrays& all, SearchArrays* arrays, bool wide)
    : all_(all), arrays_(arrays), wide_(wide) {
  arrays_->Reserve(all.count, wide);
  size_ = all.count;
}

void Candidates::Fit(const Ogre::Vector3& est, float h, bool last_held_most) {
  const double reach = Reach(h);
  if (!std::isfinite(radius_)) {
    if (!last_held_most) Narrow(est, kBallReaches * reach);
    return;
  }
  const double off = Distance(est, centre_x_, centre_y_, centre_z_);
  // For h = 40000 the reach is 200.21 and a new ball's radius 300.315, so at that window est may
  // drift 100.105 before this triggers.
  if (off + reach > radius_) {
    Rebuild(est, kBallReaches * reach);
  } else if (radius_ > kNarrowBeyondReaches * reach && off + kBallReaches * reach <= radius_) {
    // The second condition demands that the new ball lie inside the old one; otherwise the set
    // would claim positions it had already dropped.
    Narrow(est, kBallReaches * reach);
  }
}

void Candidates::KeepNeighbours(const Ogre::Vector3& est, float h_before) {
  const float ex = est.x, ey = est.y, ez = est.z;
  const float* x = this->x();
  const float* y = this->y();
  const float* z = this->z();
  float* out_x = arrays_->x.data();
  float* out_y = arrays_->y.data();
  float* out_z = arrays_->z.data();
  size_t kept = 0;
  for (size_t i = 0; i < size_; ++i) {
    const float px = x[i], py = y[i], pz = z[i];
    const float dx = ex - px;
    const float dy = ey - py;
    const float dz = ez - pz;
    const float d = (dx * dx + dy * dy) + dz * dz;
    // Stored unconditionally, with only the count depending on the test. A rejected position is
    // overwritten by the next, and since kept never exceeds i, running in place is harmless.
    out_x[kept] = px;
    out_y[kept] = py;
    out_z[kept] = pz;
    kept += d < h_before ? 1 : 0;
  }
  size_ = kept;
  in_arrays_ = true;
  SetBall(est, InnerRadius(h_before));
}

void Candidates::AdoptNeighbours(size_t count, const Ogre::Vector3& est, float h_before) {
  // The old set and its ball must be saved before the swaps and SetBall below replace them. When
  // the candidates are still all the positions, any earlier outer set stays valid.
  if (in_arrays_ && std::isfinite(radius_)) {
    arrays_->ox.swap(arrays_->x);
    arrays_->oy.swap(arrays_->y);
    arrays_->oz.swap(arrays_->z);
    outer_size_ = size_;
    outer_x_ = centre_x_;
    outer_y_ = centre_y_;
    outer_z_ = centre_z_;
    outer_radius_ = radius_;
  }
  arrays_->x.swap(arrays_->nx);
  arrays_->y.swap(arrays_->ny);
  arrays_->z.swap(arrays_->nz);
  arrays_->d.swap(arrays_->nd);
  size_ = count;
  in_arrays_ = true;
  SetBall(est, InnerRadius(h_before));
  distances_from_ = est;
  // Set after SetBall, which clears the flag.
  distances_known_ = true;
}

void Candidates::KeepWindow(const Ogre::Vector3& est, float h) {
  float* x = arrays_->x.data();
  float* y = arrays_->y.data();
  float* z = arrays_->z.data();
  float* d = arrays_->d.data();
  // Distances are packed along with the coordinates, so d still matches index by index.
  size_ = mean_shift_wide::FilterNeighbours(x, y, z, d, size_, h, x, y, z, d);
  SetBall(est, InnerRadius(h));
  distances_from_ = est;
  distances_known_ = true;
}

void Candidates::SetBall(const Ogre::Vector3& centre, double radius) {
  // A new ball means a different candidate list, which d no longer lines up with.
  distances_known_ = false;
  centre_x_ = centre.x;
  centre_y_ = centre.y;
  centre_z_ = centre.z;
  radius_ = radius;
}

// The wide filter keeps the positions within `radius` of centre and maybe a
// few beyond (a float distance against a slightly larger radius): more
// candidates than needed change nothing.
size_t Candidates::WideFilter(const float* x, const float* y, const float* z, size_t count,
                              const Ogre::Vector3& centre, double radius) {
  const double loose = radius * kReachFactor + kReachSlack;
  return mean_shift_wide::CollectNeighbours(x, y, z, count, centre.x, centre.y, centre.z,
                                            static_cast<float>(loose * loose), arrays_->x.data(), arrays_->y.data(),
                                            arrays_->z.data(), arrays_->nd.data());
}

// The new ball's candidates from the outer set when it holds the ball, else
// from all positions.
void Candidates::Rebuild(const Ogre::Vector3& centre, double radius) {
  if (wide_ && outer_size_ > 0 && Distance(centre, outer_x_, outer_y_, outer_z_) + radius <= outer_radius_) {
    SetBall(centre, radius);
    in_arrays_ = true;
    // Reads the o* arrays and writes x, y, z, so the outer set survives for later rebuilds.
    size_ = WideFilter(arrays_->ox.data(), arrays_->oy.data(), arrays_->oz.data(), outer_size_, centre, radius);
    return;
  }
  // Makes x(), y() and z() point at the full list again, so Narrow filters everything.
  in_arrays_ = false;
  size_ = all_.count;
  Narrow(centre, radius);
}

// Keeps the candidates within radius of centre, into the arrays.
void Candidates::Narrow(const Ogre::Vector3& centre, double radius) {
  SetBall(centre, radius);
  // Fetched before in_arrays_ is set: afterwards these would return the working arrays, even when
  // the candidates are still in all_.
  const float* x = this->x();
  const float* y = this->y();
  const float* z = this->z();
  in_arrays_ = true;
  if (wide_) {
    // May run in place: each turn stores no further than the positions it read.
    size_ = WideFilter(x, y, z, size_, centre, radius);
    return;
  }
  // A hair over radius squared: a position on the ball's edge stays in.
  const double limit_sq = radius * radius * (1.0 + 1e-9);
  float* out_x = arrays_->x.data();
  float* out_y = arrays_->y.data();
  float* out_z = arrays_->z.data();
  size_t kept = 0;
  for (size_t i = 0; i < size_; ++i) {
    const float px = x[i], py = y[i], pz = z[i];
    if (!Within(px, py, pz, limit_sq)) continue;
    out_x[kept] = px;
    out_y[kept] = py;
    out_z[kept] = pz;
    ++kept;
  }
  size_ = kept;
}

}  // namespace mean_shift_search
