// Batch tracking: runs the live program's pipeline without a window over
// recorded captures and writes, per recording, joints.csv, joints.h5,
// summary.json, the analysis files (reports/recording_analysis.h) and
// optionally the review video (overlay.mp4).
//
// A recording is a capture folder or an .oni file (frame_source.h); frames a
// camera dropped are stepped over (recording_gaps.h). Per recording, the
// background comes first (background_stage.h: by default
// learned from frames spread over the recording and tracked from frame 0).
// Then frames are decoded and tracked in parallel by a fixed number of
// workers, each with its own estimator, and the results are gathered strictly
// in frame order, where a mouse once found is followed through small regions
// (localization/mouse_follower.h). A bounded number of images is in flight at
// any time, whatever the recording's length. The tracked rows (a few hundred
// bytes a frame) are kept, and saved for resuming (track_state.h), until the
// orientation pass has decided the head end over the whole recording, then
// written; the video is written frame by frame and shows the estimates as
// they came.
#ifndef MOUSE_POSE_TRACKING_TRACKER_H_
#define MOUSE_POSE_TRACKING_TRACKER_H_

#include <memory>
#include <string>
#include <vector>

#include "localization/localizer.h"
#include "reports/recording_analysis.h"
#include "tracking/joint_estimator.h"
#include "util/utility.h"

namespace Tracking {

struct TrackOptions {
  std::string output_dir;       // results; one subdirectory per recording when several are given
  std::string background_path;  // a stored background image instead of learning one
  bool empty_start = false;     // learn from frames 0..98 (an empty cage) and track from frame 100
  bool resume = false;          // go on with an interrupted run in the output directory
  bool video = false;           // also write the review video (overlay.mp4, or overlay.avi)
  int threads = 0;              // workers; 0 for one per core
  bool progress_bar = false;    // a redrawn bar (terminal) instead of plain lines
  bool orientation_pass = true; // decide the head end over the whole recording
  bool split_ends = true;       // keep head and rump joints at their own ends of the body (estimation/end_split.h)
  bool settle_joints = true;    // finish each joint's search at its smallest window (model/mean_shift_settle.h)
  std::string config_path;      // recorded in summary.json
  double fps = 30;              // frame rate that times a folder without timestamps.csv
  Reports::AnalysisOptions analysis;  // filtering, measures and report (recording_analysis.h)
};

// Outcome of one recording, as also written to its summary.json.
struct RecordingResult {
  std::string recording;
  std::string output_dir;
  bool ok = false;
  std::string error;            // names the recording and the file
  int frames_in_recording = 0;
  int frames_read = 0;          // decoded, background frames included
  int frames_tracked = 0;       // rows written
  int frames_without_mouse = 0;
  int frames_turned_round = 0;  // by the orientation pass
  int first_tracked_frame = 0;
  int frames_resumed = 0;       // rows taken over from an interrupted run
  std::string warning;          // also in summary.json ("warnings")
  double seconds_total = 0;
  double seconds_tracking = 0;
  double cpu_seconds_tracking = 0;  // processor time of every worker during tracking
  double tracked_fps = 0;       // tracked frames per second of the tracking phase, decoding included
};

// Tracks recordings one after another with `threads` workers. The estimators
// are made once (one per worker) and reused for every recording.
class Tracker {
 public:
  Tracker(const TrackOptions& options, const JointEstimatorFactory& make_estimator);
  ~Tracker();
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  // Output directory of each recording: options.output_dir itself for a single
  // recording, else options.output_dir/<recording's name> (made unique).
  static StrVec OutputDirs(const StrVec& recordings, const std::string& output_dir);

  RecordingResult Track(const std::string& recording, const std::string& output_dir);

  // Tracks every recording; one failure does not stop the others, an
  // interruption (interrupt.h) does. Prints a line per recording. Returns the
  // results in the given order, up to the interrupted one.
  std::vector<RecordingResult> TrackAll(const StrVec& recordings);

  int threads() const { return threads_; }

 private:
  class Impl;
  class Job;
  TrackOptions options_;
  int threads_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Tracking

#endif  // MOUSE_POSE_TRACKING_TRACKER_H_
