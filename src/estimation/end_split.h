// Keeping each end of the skeleton at its own end of the body.
//
// The joint search follows each joint's votes on its own. When the forest is
// unsure which end of a tail-less body is the head, a joint's votes gather at
// both ends, and the search may settle at either end or, for two even
// clusters, stop in the middle of the body: the nose and the tail base then
// land together ("a collapsed skeleton") or at the wrong ends independently.
//
// The split decides the head end once for the whole frame and then searches
// each end joint only among its votes on that end:
//  - the body's axis is the principal axis of the mouse pixels on the floor;
//  - the Poser asks its end classifier which end is the head, where it has
//    one and knows the floor (estimation/end_classifier.h); HeadSense below
//    is the rule it keeps to otherwise (a forest trained without one):
//  - an end whose last quarter is on average kRaisedEndMm or more higher
//    than the other's is the head (a rearing mouse, a raised head: a walking
//    mouse's ends differ by a few millimetres, its head end being the lower);
//  - otherwise each head joint (nose, head, ears, neck) votes with the share
//    of its votes ahead of the body's centre, and the end with the larger sum
//    is the head: the forest's verdict over all its head joints, not over the
//    nose alone. (Rump joints are left out: on a rearing mouse the forest
//    often sends their votes to the raised upper body, which would outvote
//    the head's.)
//  - a joint's votes on the wrong side of spine_mid's estimate (beyond a
//    margin of a twentieth of the body's length, where neck and hips may lie)
//    are left out of its search; spine_mid keeps all its votes. The cut is
//    made at spine_mid, not at the pixels' centroid: a visible tail pulls the
//    centroid back and a rearing mouse's raised front covers little floor,
//    and the forest's mirrored votes of a head joint (those it casts as if
//    the body were turned round) then lie ahead of the centroid.
// Round bodies (a curled or upright mouse seen from above, elongation below
// kMinElongation) have no axis to split along: the plain search stands.
#ifndef MOUSE_POSE_ESTIMATION_END_SPLIT_H_
#define MOUSE_POSE_ESTIMATION_END_SPLIT_H_

#include <vector>

#include <OgrePrerequisites.h>
#include <OgreVector.h>

#include "skeleton/mouse.h"

namespace EndSplit {

// The body seen from above, in the training frame's floor plane (x, z).
struct BodyAxis {
  bool valid = false;      // enough pixels and long enough for an axis
  float centre_x = 0, centre_z = 0;
  float dir_x = 1, dir_z = 0;  // unit, principal axis (either sense)
  float length = 0;        // extent of the pixels along the axis (mm)
  float elongation = 0;    // sqrt of the covariance's eigenvalue ratio
  // Mean height (training y, up) of the last quarter of the length at each
  // end: positive and negative sense.
  float end_height_pos = 0, end_height_neg = 0;
};

// Below this elongation a body is taken as round.
constexpr float kMinElongation = 1.25f;
// Votes up to this share of the body's length past the centre still count for an end.
constexpr float kMarginShare = 0.05f;
// The cut's centre moves at most this share of the body's length from the
// pixels' centroid (a spine_mid estimate gone astray stays on the body).
constexpr float kCentreShiftShare = 0.25f;
// An end this much higher than the other (mm) is the head.
constexpr float kRaisedEndMm = 15.0f;
// An end joint with fewer votes on its end keeps its plain estimate.
constexpr size_t kFewestVotes = 9;

// Which end a top-view joint (index into GetTopJoints()) belongs to.
enum class End { kNone, kHead, kRump };
End EndOf(int top_index);

// The principal axis of the mouse pixels (training frame).
BodyAxis FindBodyAxis(const std::vector<Ogre::Vector3>& points);

// One top-view joint's votes as coordinate arrays.
struct JointVoteView {
  const float* x;
  const float* z;
  size_t count;
};

// +1 when the head is at the axis' positive sense, -1 otherwise; 0 when
// neither end is raised and no head joint has votes. votes[k] are the votes
// of top-view joint k.
int HeadSense(const BodyAxis& axis, const JointVoteView votes[kTopJointNum]);

// Where floor point (x, z) lies from the axis' centre: along its positive
// sense, and across it (to the left of that sense).
inline float Along(const BodyAxis& axis, float x, float z) {
  return (x - axis.centre_x) * axis.dir_x + (z - axis.centre_z) * axis.dir_z;
}
inline float Across(const BodyAxis& axis, float x, float z) {
  return -(x - axis.centre_x) * axis.dir_z + (z - axis.centre_z) * axis.dir_x;
}

// The axis with its centre moved along it to the foot of floor point (x, z),
// at most kCentreShiftShare of the length away.
BodyAxis CentredOn(const BodyAxis& axis, float x, float z);

// Whether a vote at floor point (x, z) may count for an end joint whose end
// lies at `sense` (+1 or -1) along the axis.
inline bool OnEnd(const BodyAxis& axis, int sense, float x, float z) {
  return static_cast<float>(sense) * Along(axis, x, z) >= -kMarginShare * axis.length;
}

}  // namespace EndSplit

#endif  // MOUSE_POSE_ESTIMATION_END_SPLIT_H_
