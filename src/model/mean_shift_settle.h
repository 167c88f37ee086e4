// Finishing a joint search at its smallest window.
//
// SimpleMeanshift::Do stops as soon as narrowing has brought its window to
// the smallest size, before the estimate has moved at that window at all.
// Where a joint's votes thin out on one side, as at the nose and the tail
// base (the body's edge, voted for from the body behind it), the estimate it
// leaves lags a few millimetres behind the mode, towards the body's centre,
// and the skeleton comes out short. Settle goes on from there with the same
// kernel at the smallest window until the estimate stops moving.
//
// The live program keeps the search as it is; tracking and evaluation settle
// (Poser::set_settle_joints).
#ifndef MOUSE_POSE_MODEL_MEAN_SHIFT_SETTLE_H_
#define MOUSE_POSE_MODEL_MEAN_SHIFT_SETTLE_H_

#include <OgrePrerequisites.h>
#include <OgreVector.h>

#include "model/mean_shift.h"

namespace MeanshiftSettle {

// A move shorter than this (mm) ends the settling: the estimate has stopped.
constexpr float kSettledMove = 0.05f;
// Moves allowed; settling takes a few dozen at most on real votes, so this
// only bounds a search that keeps oscillating.
constexpr int kMostMoves = 200;

// Moves *est, the end of SimpleMeanshift::Do over `votes`, to where the
// Gaussian-weighted mean of the votes within the smallest window
// (SimpleMeanshift::kSmallestWindow, the same weights exp(-d²/h)) no longer
// moves it. Leaves it where it is when that window holds
// SimpleMeanshift::kFewestNeighbours votes or fewer, as the search does.
// Returns the number of moves made.
int Settle(const PositionArrays& votes, Ogre::Vector3* est);

}  // namespace MeanshiftSettle

#endif  // MOUSE_POSE_MODEL_MEAN_SHIFT_SETTLE_H_
