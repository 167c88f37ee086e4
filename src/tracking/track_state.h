// What an interrupted track run needs to go on where it stopped. While a
// recording is tracked, every frame's raw result (before the orientation
// pass), its head-end evidence, its mouse region and silhouette are appended to
// <output>/.track_state/rows.bin, beside the background used and a
// description of the run (state.json). The orientation pass and the output
// files are made from all rows at the end, so a resumed run writes the same
// files as one that was never interrupted. The state is removed once a
// recording is tracked completely.
//
// Records are fixed-size; a record cut short by a crash is ignored on reading.
#ifndef MOUSE_POSE_TRACKING_TRACK_STATE_H_
#define MOUSE_POSE_TRACKING_TRACK_STATE_H_

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "measures/silhouette.h"
#include "orientation/evidence.h"
#include "tracking/tracked_frame.h"

namespace Tracking {

// One tracked frame as kept for resuming.
struct StateRow {
  TrackedFrame tracked;
  Orientation::FrameEvidence evidence;
  cv::Rect region_box;     // the frame's largest region, before the follower's decision
  double region_area = 0;  // its area (0: none)
  Measures::Silhouette shape;  // the mouse's area, width and back height, for the analysis
};

// The state folder of an output directory.
std::string TrackStateDir(const std::string& output_dir);

class TrackStateWriter {
 public:
  TrackStateWriter() = default;
  ~TrackStateWriter();
  TrackStateWriter(const TrackStateWriter&) = delete;
  TrackStateWriter& operator=(const TrackStateWriter&) = delete;

  // Starts a new state (or, with `rows_kept` > 0, keeps that many rows of the
  // existing one): writes state.json and background.png. False with *error.
  bool Start(const std::string& output_dir, const nlohmann::json& description, const cv::Mat& background,
             size_t rows_kept, std::string* error);
  // Appends one row; written through every few rows.
  void Append(const StateRow& row);
  // Writes every row through and closes; false with *error when the disk failed.
  bool Close(std::string* error);

 private:
  std::string path_;
  FILE* file_ = nullptr;
  int unflushed_ = 0;
  bool failed_ = false;
};

// Reads the state of output_dir. False with *error when there is none, it
// was made by another run (its description differs from `description`) or
// it cannot be read.
bool ReadTrackState(const std::string& output_dir, const nlohmann::json& description, std::vector<StateRow>* rows,
                    cv::Mat* background, std::string* error);

// Removes the state folder (after a complete run).
void RemoveTrackState(const std::string& output_dir);

}  // namespace Tracking

#endif  // MOUSE_POSE_TRACKING_TRACK_STATE_H_
