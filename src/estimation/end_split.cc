/*
 * Fits a principal axis to body points seen from above, then decides which end of it is the head.
 * FindBodyAxis supplies the centre, direction, length and end heights that CentredOn and HeadSense
 * read through Along. The axis' sign is arbitrary, so HeadSense's result has meaning only together
 * with the same direction; CentredOn keeps that direction.
 */
#include "estimation/end_split.h"

#include <algorithm>
#include <cmath>

namespace EndSplit {

End EndOf(int top_index) {
  switch (GetTopJoints()[top_index]) {
    case 1: case 2: case 3: case 4: case 25:  // neck, head, ears, nose
      return End::kHead;
    case 5: case 6: case 7: case 8: case 17: case 21:  // spine_low, tail, hips
      return End::kRump;
    default:
      return End::kNone;
  }
}

BodyAxis FindBodyAxis(const std::vector<Ogre::Vector3>& points) {
  BodyAxis axis;
  const size_t n = points.size();
  if (n < 3) return axis;
  double sx = 0, sz = 0;
  for (const Ogre::Vector3& p : points) {
    sx += p.x;
    sz += p.z;
  }
  const double mx = sx / static_cast<double>(n), mz = sz / static_cast<double>(n);
  double cxx = 0, cxz = 0, czz = 0;
  for (const Ogre::Vector3& p : points) {
    const double dx = p.x - mx, dz = p.z - mz;
    cxx += dx * dx;
    cxz += dx * dz;
    czz += dz * dz;
  }
  // Eigen-decomposition of the symmetric 2 x 2 covariance.
  const double half_trace = 0.5 * (cxx + czz);
  const double root = std::sqrt(0.25 * (cxx - czz) * (cxx - czz) + cxz * cxz);
  const double large = half_trace + root, small = half_trace - root;
  // Coincident points have zero covariance and leave the default, invalid axis; the negated test
  // also stops a NaN.
  if (!(large > 0)) return axis;
  // Half the atan2 angle follows the larger eigenvalue: with cxx 1, czz 4 and cxz 0 it is pi / 2,
  // along z.
  const double angle = 0.5 * std::atan2(2 * cxz, cxx - czz);
  axis.centre_x = static_cast<float>(mx);
  axis.centre_z = static_cast<float>(mz);
  axis.dir_x = static_cast<float>(std::cos(angle));
  axis.dir_z = static_cast<float>(std::sin(angle));
  // Points on one line make the small eigenvalue zero, or slightly negative by rounding; neither
  // may reach the division.
  axis.elongation = small > 0 ? static_cast<float>(std::sqrt(large / small)) : 1e6f;
  // Along needs the centre and direction set above. Offsets from the mean straddle zero, so zero
  // is a sound start for both extremes.
  float lo = 0, hi = 0;
  for (const Ogre::Vector3& p : points) {
    const float along = Along(axis, p.x, p.z);
    lo = std::min(lo, along);
    hi = std::max(hi, along);
  }
  axis.length = hi - lo;
  double pos_sum = 0, neg_sum = 0;
  int pos_n = 0, neg_n = 0;
  for (const Ogre::Vector3& p : points) {
    const float along = Along(axis, p.x, p.z);
    if (along >= hi - 0.25f * axis.length) { pos_sum += p.y; ++pos_n; }
    if (along <= lo + 0.25f * axis.length) { neg_sum += p.y; ++neg_n; }
  }
  if (pos_n > 0) axis.end_height_pos = static_cast<float>(pos_sum / pos_n);
  if (neg_n > 0) axis.end_height_neg = static_cast<float>(neg_sum / neg_n);
  // A round body still returns its measures, so callers must test valid and not length.
  axis.valid = axis.elongation >= kMinElongation;
  return axis;
}

BodyAxis CentredOn(const BodyAxis& axis, float x, float z) {
  const float reach = kCentreShiftShare * axis.length;
  const float shift = std::clamp(Along(axis, x, z), -reach, reach);
  BodyAxis centred = axis;
  centred.centre_x += shift * axis.dir_x;
  centred.centre_z += shift * axis.dir_z;
  return centred;
}

int HeadSense(const BodyAxis& axis, const JointVoteView votes[kTopJointNum]) {
  // A much higher end is a rearing mouse's or a raised head.
  const float rise = axis.end_height_pos - axis.end_height_neg;
  if (rise >= kRaisedEndMm) return 1;
  if (rise <= -kRaisedEndMm) return -1;
  // Each head joint says, from -1 to 1, how much of it lies ahead of the centre.
  double say = 0;
  bool any = false;
  for (int k = 0; k < kTopJointNum; ++k) {
    if (EndOf(k) != End::kHead || votes[k].count == 0) continue;
    size_t ahead = 0;
    for (size_t i = 0; i < votes[k].count; ++i) {
      if (Along(axis, votes[k].x[i], votes[k].z[i]) > 0) ++ahead;
    }
    // Three of four votes ahead give 2 * 3 / 4 - 1 = 0.5. Dividing by the count gives each joint
    // equal say, however many votes it has.
    say += 2.0 * static_cast<double>(ahead) / static_cast<double>(votes[k].count) - 1.0;
    any = true;
  }
  if (!any) return 0;
  return say >= 0 ? 1 : -1;
}

}  // namespace EndSplit
