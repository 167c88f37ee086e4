// Writes the votes of the top-view joints into one array per joint and
// coordinate, as the estimator's joint searches read them: leaf after leaf,
// each leaf's kept votes (pixel position plus the leaf's offset) appended to
// their joints' arrays. On AVX-512 the leaves are taken sixteen at a time:
// each becomes a row of twelve joints, and a block of rows is turned into
// columns and appended whole; the plain form appends vote by vote. Both
// write the same values in the same order.
#ifndef MOUSE_POSE_ESTIMATION_VOTE_WRITER_H_
#define MOUSE_POSE_ESTIMATION_VOTE_WRITER_H_

#include <cstddef>
#include <cstdint>

#include "estimation/flat_forest.h"

class VoteWriter {
 public:
  // Room the arrays need beyond their last vote: writes go sixteen at a time.
  static constexpr size_t kPad = 16;

  // Appends to x[k], y[k], z[k] at counts[k] (which it advances), for the
  // top-view joints k, and each vote's weight to weight[k] unless weight is
  // null. `wide` takes the AVX-512 form where WideAvailable() and no
  // weights are kept.
  VoteWriter(float* const* x, float* const* y, float* const* z, float* const* weight, size_t* counts, bool wide);
  ~VoteWriter() { Flush(); }
  VoteWriter(const VoteWriter&) = delete;
  VoteWriter& operator=(const VoteWriter&) = delete;

  static bool WideAvailable();

  // The votes of `leaf` for a pixel at (px, py, pz).
  void Add(float px, float py, float pz, const FlatForest::Leaf& leaf);
  // Writes out the leaves still held.
  void Flush();

 private:
  static constexpr size_t kRows = 16;

  void AddPlainly(float px, float py, float pz, const FlatForest::Leaf& leaf);
  void FlushRows();

  float* const* x_;
  float* const* y_;
  float* const* z_;
  float* const* weight_;
  size_t* counts_;
  bool wide_;
  // Leaves held on the wide path: row r has the votes of one leaf, lanes
  // 0 .. kTopJointNum - 1, and its mask of kept votes.
  size_t rows_ = 0;
  alignas(64) float row_x_[kRows][16] = {};
  alignas(64) float row_y_[kRows][16] = {};
  alignas(64) float row_z_[kRows][16] = {};
  alignas(64) uint32_t row_mask_[kRows] = {};
};

#endif  // MOUSE_POSE_ESTIMATION_VOTE_WRITER_H_
