#include "estimation/tail_follow.h"

#include <algorithm>
#include <cmath>

namespace TailFollow {
namespace {

struct FloorVector {
  float x, z;
};

float Length(FloorVector v) { return std::sqrt(v.x * v.x + v.z * v.z); }

FloorVector From(const Ogre::Vector3& origin, const Ogre::Vector3& p) { return {p.x - origin.x, p.z - origin.z}; }

// Spread across the line from `base` towards the unit `along`, 5th to 95th
// percentile, of the points at least `from` along it.
float FarSpread(const std::vector<Ogre::Vector3>& points, const Ogre::Vector3& base, FloorVector along, float from) {
  std::vector<float> across;
  for (const Ogre::Vector3& p : points) {
    const FloorVector d = From(base, p);
    if (d.x * along.x + d.z * along.z >= from) across.push_back(d.z * along.x - d.x * along.z);
  }
  if (across.empty()) return 0;
  std::sort(across.begin(), across.end());
  return across[across.size() * 95 / 100] - across[across.size() * 5 / 100];
}

}  // namespace

bool FollowVisibleTail(const EndSplit::BodyAxis& axis, int rump_sense, const std::vector<Ogre::Vector3>& points,
                       Ogre::Vector3 joints[kJointNum]) {
  if (!axis.valid) return false;
  const Ogre::Vector3 base = joints[kTailBaseJoint];
  const FloorVector rump{rump_sense * axis.dir_x, rump_sense * axis.dir_z};
  std::vector<size_t> past;
  size_t tip = 0;
  float reach = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    const FloorVector d = From(base, points[i]);
    if (d.x * rump.x + d.z * rump.z < kPastBaseMm) continue;
    past.push_back(i);
    if (Length(d) > reach) reach = Length(d), tip = i;
  }
  if (past.empty() || reach < kMinReach * axis.length) return false;
  const FloorVector to_tip = From(base, points[tip]);
  const FloorVector line{to_tip.x / reach, to_tip.z / reach};
  if (FarSpread(points, base, line, 0.5f * reach) > kMaxSpreadMm) return false;

  // Halfway: as near half the reach from the tail base as from the tip.
  size_t mid = tip;
  float best = reach;
  for (size_t i : past) {
    const float cost = std::fabs(Length(From(base, points[i])) - 0.5f * reach) +
                       std::fabs(Length(From(points[tip], points[i])) - 0.5f * reach);
    if (cost < best) best = cost, mid = i;
  }
  joints[kTailTipJoint].x = points[tip].x;
  joints[kTailTipJoint].z = points[tip].z;
  joints[kTailMidJoint].x = points[mid].x;
  joints[kTailMidJoint].z = points[mid].z;
  return true;
}

}  // namespace TailFollow
