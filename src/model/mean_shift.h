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

class SimpleMeanshift {
 public:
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
