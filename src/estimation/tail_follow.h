// Putting the tail's joints on a tail that the depth frame shows.
//
// The forest votes for tail_mid and tail_tip from every mouse pixel, and most
// of those pixels are body: trained on tails that are often absent or lost in
// the floor, their votes fall short of a tail that is there, and the search
// settles 5-10 mm back along it. Where the frame shows a tail, its far end is
// the tip: the mouse point (the thin parts that the extraction's opening cut
// off counted in) farthest from the tail base among those lying
// past it (kPastBaseMm along the body's axis, away from the head) is taken
// for a tail when it lies at least kMinReach of the body's length away and
// the far half of those points is narrow (their spread across the line from
// the tail base, 5th to 95th percentile, at most kMaxSpreadMm: a tail, not a
// piece of body that a misplaced tail base left behind it). tail_mid then
// goes to the point about halfway between the tail base and the tip. Their
// heights stay as estimated. A frame without such a tail keeps its estimates.
//
// A tail the frame does not show (none in depth, or thin and lost in the
// floor) trails the body's bend: turning, a mouse curves from the neck through
// the spine into the tail. PlaceUnseenTail moves tail_mid and tail_tip, in the
// floor plane, towards where that curve puts them: behind the tail base along
// the line from spine_mid (kMidBehind, kTipBehind times the nose-to-tail-base
// length), and aside by kMidAside, kTipAside times that length and the bend
// (the angle at spine_mid between tail base and neck). The forest's votes for
// these joints come from the body and barely follow the bend; they keep
// 1 - kCurveShare of the say. A rearing skeleton (kUprightShare) has its
// tail put straight back from the nose instead.
#ifndef MOUSE_POSE_ESTIMATION_TAIL_FOLLOW_H_
#define MOUSE_POSE_ESTIMATION_TAIL_FOLLOW_H_

#include <vector>

#include <OgrePrerequisites.h>
#include <OgreVector.h>

#include "estimation/end_split.h"
#include "skeleton/mouse.h"

namespace TailFollow {

// A point counts as past the tail base this far (mm) along the axis.
constexpr float kPastBaseMm = 4.0f;
// The tip must lie this share of the body's length from the tail base.
constexpr float kMinReach = 0.35f;
// Widest spread (mm) of the tail's far half across its line.
constexpr float kMaxSpreadMm = 10.0f;

// points: the mouse pixels (training frame: floor x, z; height y); thin_points:
// the pixels the extraction's opening cut off the mouse (a thin tail's far
// part, localization/thin_parts.h), searched as tail like the others.
// rump_sense: +1 or -1, the sense of axis.dir at which the rump lies. joints:
// all 26, with the tail base estimated. Moves joints[kTailMidJoint] and
// joints[kTailTipJoint] onto a visible tail and returns true; false (nothing
// moved) without one.
bool FollowVisibleTail(const EndSplit::BodyAxis& axis, int rump_sense, const std::vector<Ogre::Vector3>& points,
                       const std::vector<Ogre::Vector3>& thin_points, Ogre::Vector3 joints[kJointNum]);

// Fitted by least squares on the tracked joints of 12 training-side synthetic
// recordings (seeds 7000-7011: no or thin tail, varied builds, sizes and
// sensors; none of them scored by the robustness suite). Fitted again on the
// joints of the larger demo forest trained since, they came out within 3 %.
constexpr float kMidBehind = 0.615f;
constexpr float kMidAside = -1.90f;
constexpr float kTipBehind = 1.22f;
constexpr float kTipAside = -4.54f;
// Share of the curve in the placed joints (the best of 0.5-1 on those
// recordings).
constexpr float kCurveShare = 0.85f;
// A larger bend (radians) is an estimate gone wrong more often than a mouse:
// walking and turning mice stay under 0.25.
constexpr float kMaxBend = 0.4f;
// Shorter skeletons (nose to tail base, mm) are collapsed; they keep the
// forest's tail.
constexpr float kMinBodyMm = 25.0f;
// A skeleton whose length on the floor is under this share of its whole
// length (nose to tail base) stands up, rearing. Its spine_mid stands over
// the tail base, so that the line between them no longer points the tail, and
// its floor length is short while the tail still lies at full length: the
// tail goes straight back from the nose on the floor, at the fitted reach of
// the whole length. (Fitted on the same training-side recordings: a rearing
// mouse's unseen tip went from 29.9 to 13.9 mm, the other frames unchanged.)
constexpr float kUprightShare = 0.8f;

// joints: all 26, estimated (training frame). Moves joints[kTailMidJoint] and
// joints[kTailTipJoint] in the floor plane towards the body's curve continued
// (straight back from the nose when it stands up) and returns true; false
// (nothing moved) when the skeleton is too short, its spine_mid coincides
// with the tail base or the neck, or it stands with its nose over the tail base.
bool PlaceUnseenTail(Ogre::Vector3 joints[kJointNum]);

}  // namespace TailFollow

#endif  // MOUSE_POSE_ESTIMATION_TAIL_FOLLOW_H_
