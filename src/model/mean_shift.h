// Mean-shift reduction of one joint's voted positions to a single position:
// Gaussian-weighted means within a window (a squared radius h) that narrows by
// 10% whenever a move would be shorter than 1 or the moves at one window are
// spent; it stops once h <= 49 or when 8 or fewer positions lie in the window.
// Vote weights play no part.
#ifndef MOUSE_POSE_MODEL_MEAN_SHIFT_H_
#define MOUSE_POSE_MODEL_MEAN_SHIFT_H_

#include <cstddef>
#include <vector>

#include <OgrePrerequisites.h>
#include <OgreVector.h>

// One state of the search, as it enters a step.
struct MeanshiftStep {
  Ogre::Vector3 est;
  float h;
  int depth;
};

// Voted positions as three coordinate arrays: position i is (x[i], y[i],
// z[i]). The estimator stores its votes this way, and the search works on
// them without a copy.
struct PositionArrays {
  const float* x;
  const float* y;
  const float* z;
  size_t count;
};

// Which implementation Do runs. Both pass through the same states to the same
// bits; kAuto takes the wide one (AVX-512) when the processor has it.
enum class MeanshiftPath { kAuto, kPortable };

// The search of the pose estimator; the name is part of the system's
// interface (the estimator, the tools and the tests call it).
class SimpleMeanshift {
 public:
  // The stop rule. Each value is the system's own: every estimate depends on
  // them bit for bit, and the forests were trained and checked with them.
  // A window holding this many votes or fewer gives no mean worth following
  // (a few stray votes would steer it): the search stops there.
  static constexpr size_t kFewestNeighbours = 8;
  // The search stops once the squared window radius is at most this (a
  // radius of 7 mm): a narrower window would follow the scatter of single
  // votes rather than their mode.
  static constexpr float kSmallestWindow = 49.0f;
  // A narrowing step multiplies h by this (in double, rounded to float): the
  // radius shrinks by about 5% a step, so the search settles in a few dozen
  // narrowings from the configured bandwidth.
  static constexpr double kNarrowing = 0.9;
  // A move shorter than this (mm) narrows the window instead: below a
  // millimetre the estimate has settled at this window.
  static constexpr float kShortestMove = 1.0f;
  // Moves allowed at each window after a narrowing, so a search that
  // oscillates between two means still ends.
  static constexpr int kMovesPerWindow = 100;

  // Moves est from its start to the mode; `depth` is the number of moves
  // allowed at the starting window. Runs as a loop through exactly the states
  // (est, h, depth) of the self-calling formulation, with the same arithmetic.
  static void Do(float h, std::vector<Ogre::Vector3>& pts, Ogre::Vector3& est, int depth);
  // The same over an array; when trace is set, every state entering a step
  // is appended to it.
  static void Do(float h, const Ogre::Vector3* pts, size_t count, Ogre::Vector3& est, int depth,
                 std::vector<MeanshiftStep>* trace = nullptr);
  // The same over coordinate arrays.
  static void Do(float h, const PositionArrays& pts, Ogre::Vector3& est, int depth,
                 std::vector<MeanshiftStep>* trace = nullptr);

  // True when this processor runs the wide implementation under kAuto.
  static bool WidePathAvailable();
  // Chooses the implementation for later calls (tests and benchmarks compare
  // them); not to be changed while another thread is searching.
  static void UsePath(MeanshiftPath path);
};

#endif  // MOUSE_POSE_MODEL_MEAN_SHIFT_H_
