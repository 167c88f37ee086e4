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

}  // namespace TailFollow

#endif  // MOUSE_POSE_ESTIMATION_TAIL_FOLLOW_H_
