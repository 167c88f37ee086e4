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

// The points past the tail base (at least kPastBaseMm along `rump`), from
// both lists.
std::vector<const Ogre::Vector3*> PastBase(const std::vector<Ogre::Vector3>& points,
                                           const std::vector<Ogre::Vector3>& thin_points, const Ogre::Vector3& base,
                                           FloorVector rump) {
  // Holds pointers into the callers' vectors, so both must stay alive and unchanged while the
  // result is in use.
  std::vector<const Ogre::Vector3*> past;
  for (const std::vector<Ogre::Vector3>* list : {&points, &thin_points}) {
    for (const Ogre::Vector3& p : *list) {
      const FloorVector d = From(base, p);
      if (d.x * rump.x + d.z * rump.z >= kPastBaseMm) past.push_back(&p);
    }
  }
  return past;
}

// Spread across the line from `base` towards the unit `along`, 5th to 95th
// percentile, of the points of both lists at least `from` along it.
float FarSpread(const std::vector<Ogre::Vector3>& points, const std::vector<Ogre::Vector3>& thin_points,
                const Ogre::Vector3& base, FloorVector along, float from) {
  std::vector<float> across;
  for (const std::vector<Ogre::Vector3>* list : {&points, &thin_points}) {
    for (const Ogre::Vector3& p : *list) {
      const FloorVector d = From(base, p);
      // With `along` a unit vector, the dot product is the distance along the line and the cross
      // product the signed offset from it, both in mm.
      if (d.x * along.x + d.z * along.z >= from) across.push_back(d.z * along.x - d.x * along.z);
    }
  }
  if (across.empty()) return 0;
  std::sort(across.begin(), across.end());
  // With 100 offsets these are indices 95 and 5; with a single one both are 0, so the spread is 0.
  return across[across.size() * 95 / 100] - across[across.size() * 5 / 100];
}

}  // namespace

bool FollowVisibleTail(const EndSplit::BodyAxis& axis, int rump_sense, const std::vector<Ogre::Vector3>& points,
                       const std::vector<Ogre::Vector3>& thin_points, Ogre::Vector3 joints[kJointNum]) {
  if (!axis.valid) return false;
  const Ogre::Vector3 base = joints[kTailBaseJoint];
  const std::vector<const Ogre::Vector3*> past =
      PastBase(points, thin_points, base, {rump_sense * axis.dir_x, rump_sense * axis.dir_z});
  const Ogre::Vector3* tip = nullptr;
  float reach = 0;
  for (const Ogre::Vector3* p : past) {
    const float distance = Length(From(base, *p));
    if (distance > reach) reach = distance, tip = p;
  }
  // An accepted reach is above zero, which the division below needs. A body 80 mm long asks for 28
  // mm.
  if (tip == nullptr || reach < kMinReach * axis.length) return false;
  const FloorVector to_tip = From(base, *tip);
  const FloorVector line{to_tip.x / reach, to_tip.z / reach};
  if (FarSpread(points, thin_points, base, line, 0.5f * reach) > kMaxSpreadMm) return false;

  // Halfway: as near half the reach from the tail base as from the tip.
  const Ogre::Vector3* mid = tip;
  // The tip itself costs exactly `reach`, so it stays the midpoint unless a point does better. At
  // a reach of 60, a point 30 from both ends costs 0, one at 20 and 40 costs 20.
  float best = reach;
  for (const Ogre::Vector3* p : past) {
    const float cost =
        std::fabs(Length(From(base, *p)) - 0.5f * reach) + std::fabs(Length(From(*tip, *p)) - 0.5f * reach);
    if (cost < best) best = cost, mid = p;
  }
  joints[kTailTipJoint].x = tip->x;
  joints[kTailTipJoint].z = tip->z;
  joints[kTailMidJoint].x = mid->x;
  joints[kTailMidJoint].z = mid->z;
  return true;
}

namespace {

// Moves tail_mid and tail_tip towards along and across (times the body's
// length) from the tail base, on the floor, in the frame of `back` (unit,
// pointing away from the head) and its left side.
void PlaceBehind(const FloorVector& back, float body, float bend, Ogre::Vector3 joints[kJointNum]) {
  const Ogre::Vector3& base = joints[kTailBaseJoint];
  const FloorVector side{-back.z, back.x};
  const struct { int joint; float behind, aside; } tail[] = {{kTailMidJoint, kMidBehind, kMidAside},
                                                            {kTailTipJoint, kTipBehind, kTipAside}};
  for (const auto& t : tail) {
    const float along = t.behind * body, across = t.aside * bend * body;
    Ogre::Vector3& joint = joints[t.joint];
    const float x = base.x + along * back.x + across * side.x;
    const float z = base.z + along * back.z + across * side.z;
    joint.x = kCurveShare * x + (1 - kCurveShare) * joint.x;
    joint.z = kCurveShare * z + (1 - kCurveShare) * joint.z;
  }
}

// A rearing skeleton: the tail lies straight back from the nose, as long as
// the whole skeleton says.
bool PlaceBehindUpright(Ogre::Vector3 joints[kJointNum], float whole_body) {
  const FloorVector back = From(joints[kNoseJoint], joints[kTailBaseJoint]);
  const float floor_len = Length(back);
  if (whole_body < kMinBodyMm || floor_len < 1e-3f) return false;
  PlaceBehind(FloorVector{back.x / floor_len, back.z / floor_len}, whole_body, 0, joints);
  return true;
}

}  // namespace

bool PlaceUnseenTail(Ogre::Vector3 joints[kJointNum]) {
  const Ogre::Vector3& base = joints[kTailBaseJoint];
  const Ogre::Vector3& spine = joints[kSpineMidJoint];
  const float body = Length(From(base, joints[kNoseJoint]));
  const float whole_body = (joints[kNoseJoint] - base).length();
  if (body < kUprightShare * whole_body) return PlaceBehindUpright(joints, whole_body);
  const FloorVector rear = From(spine, base);                 // spine_mid to tail base
  const FloorVector front = From(spine, joints[kNeckJoint]);  // spine_mid to neck
  const float rear_len = Length(rear);
  if (body < kMinBodyMm || rear_len < 1e-3f || Length(front) < 1e-3f) return false;
  // The turn from the tail base through spine_mid to the neck (+: from x towards z).
  const FloorVector ahead{-rear.x, -rear.z};
  const float bend = std::atan2(ahead.x * front.z - ahead.z * front.x, ahead.x * front.x + ahead.z * front.z);
  const float clamped = std::min(kMaxBend, std::max(-kMaxBend, bend));
  PlaceBehind(FloorVector{rear.x / rear_len, rear.z / rear_len}, body, clamped, joints);
  return true;
}

}  // namespace TailFollow
