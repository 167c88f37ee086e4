// The two joint files written for every tracked recording, one row per
// tracked frame, written row by row (the HDF5 rows in blocks).
//
// joints.csv: the three-row header that keypoint-analysis tools read (scorer,
//   bodyparts, coords; the first column holds the frame number). Per top-view
//   joint six columns: X_mm, Y_mm, Z_mm (camera frame), x, y (pixel column and
//   row) and likelihood (0..1); last the time_s column (seconds since the
//   recording's first frame). A joint that got no votes, and every joint of a
//   frame without a mouse, has empty positions and likelihood 0.
//
// joints.h5 (layout in the README): frame [N] int32, has_mouse [N] uint8,
//   box [N x 4] int32, position_mm [N x 12 x 3] float32, pixel [N x 12 x 2]
//   float32, likelihood [N x 12] float32, turned_round [N] uint8 (the
//   orientation pass turned the frame round), time_s [N] float64, joint_names [12] strings and
//   joint_ids [12] int32. Missing values are NaN.
#ifndef MOUSE_POSE_TRACKING_JOINT_FILES_H_
#define MOUSE_POSE_TRACKING_JOINT_FILES_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tracking/tracked_frame.h"

namespace Tracking {

// Scorer name in the first header row of joints.csv.
extern const char* const kCsvScorer;

class JointsCsvWriter {
 public:
  JointsCsvWriter() = default;
  ~JointsCsvWriter();
  JointsCsvWriter(const JointsCsvWriter&) = delete;
  JointsCsvWriter& operator=(const JointsCsvWriter&) = delete;

  // Creates the file and writes the header. False with *error on failure.
  bool Open(const std::string& path, std::string* error);
  void Write(const TrackedFrame& frame);
  // Flushes and closes; false with *error if anything failed to reach the disk.
  bool Close(std::string* error);

 private:
  std::string path_;
  FILE* file_ = nullptr;
};

class JointsH5Writer {
 public:
  JointsH5Writer() = default;
  ~JointsH5Writer();
  JointsH5Writer(const JointsH5Writer&) = delete;
  JointsH5Writer& operator=(const JointsH5Writer&) = delete;

  bool Open(const std::string& path, std::string* error);
  void Write(const TrackedFrame& frame);
  bool Close(std::string* error);

 private:
  bool Flush();

  std::string path_;
  int64_t file_ = -1;  // hid_t, kept out of this header
  int64_t datasets_[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  long long rows_written_ = 0;
  bool failed_ = false;
  // Rows waiting to be appended, flushed in blocks.
  std::vector<int> frame_;
  std::vector<unsigned char> has_mouse_;
  std::vector<int> box_;
  std::vector<float> position_;
  std::vector<float> pixel_;
  std::vector<float> likelihood_;
  std::vector<unsigned char> turned_round_;
  std::vector<double> time_;
};

}  // namespace Tracking

#endif  // MOUSE_POSE_TRACKING_JOINT_FILES_H_
