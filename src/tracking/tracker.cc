#include "measures/silhouette.h"
#include "reports/recording_analysis.h"
#include "reports/review_video.h"
#include "tracking/tracker.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <oneapi/tbb/concurrent_queue.h>
#include <oneapi/tbb/task_arena.h>

#include "display/frame_canvas.h"
#include "estimation/end_classifier.h"
#include "localization/mouse_follower.h"
#include "localization/thin_parts.h"
#include "model/forest_files.h"
#include "tracking/background_stage.h"
#include "tracking/input_fingerprint.h"
#include "tracking/interrupt.h"
#include "tracking/joint_files.h"
#include "tracking/ordered_pipeline.h"
#include "tracking/orientation_pass.h"
#include "tracking/progress.h"
#include "tracking/frame_source.h"
#include "tracking/recording_gaps.h"
#include "tracking/track_state.h"
#include "util/config.h"
#include "util/text_file.h"

namespace Tracking {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kVideoFps = 30.0;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time of the whole process (every thread), in seconds. On a shared
// machine it says what the work costs when the wall clock cannot.
double CpuSeconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  // User and system time are added over all threads, so a difference of two readings can exceed
  // the wall clock: 4 threads busy for 2 s give about 8.
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// One frame on its way through the pipeline.
struct Work {
  int frame = -1;     // capture number (the position in the source until read)
  // Stays -1 when the depth image cannot be read; ConsumeFrame returns on the error before it uses
  // the position.
  int position = -1;  // in the frame source
  cv::Mat depth;
  cv::Mat color;
  cv::Mat canvas;
  StateRow row;
  // Carries a read failure to ConsumeFrame, so that it ends the run at its place in frame order,
  // after the good frames before it.
  std::string error;
};

nlohmann::json ConfigurationJson(const std::string& config_path) {
  const Config_& c = *Config();
  nlohmann::json forest;
  forest["tests_file"] = c.btests_fpath;
  forest["tree_files"] = nlohmann::json::array();
  const auto file_entry = [](const std::string& path) -> nlohmann::json {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return {{"path", path}, {"bytes", ec ? -1 : static_cast<long long>(size)}};
  };
  const std::vector<std::string> files = ForestFiles();
  for (size_t i = 1; i < files.size(); ++i) forest["tree_files"].push_back(file_entry(files[i]));
  std::error_code ec;
  // Null: no classifier beside the trees, the ends split by rule; no height
  // model, the forest's heights; no curl model, a curled head's joints where
  // the forest put them.
  forest["end_classifier"] =
      fs::is_regular_file(c.end_classifier_fpath, ec) ? file_entry(c.end_classifier_fpath) : nlohmann::json();
  forest["height_model"] =
      fs::is_regular_file(c.height_model_fpath, ec) ? file_entry(c.height_model_fpath) : nlohmann::json();
  forest["curl_model"] =
      fs::is_regular_file(c.curl_model_fpath, ec) ? file_entry(c.curl_model_fpath) : nlohmann::json();
  forest["tree_num"] = c.tree_num;
  forest["test_sub_num"] = c.test_sub_num;
  forest["vote_weight_min"] = c.vote_weight_min;
  nlohmann::json config;
  config["path"] = config_path;
  config["data_path"] = c.data_path;
  config["top_depth_file_pattern"] = c.top_depth_fname_fmt;
  config["top_color_file_pattern"] = c.top_color_fname_fmt;
  return {{"configuration", config}, {"forest", forest}};
}

// Trailing slashes go first because the filename of "/data/run1/" would be empty; with them gone
// it is "run1". Paths that leave no usable name, such as "/", "." or "..", become "recording".
std::string Basename(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string name = fs::path(path).filename().string();
  return name.empty() || name == "." || name == ".." ? std::string("recording") : name;
}

// A stored background image wins over empty_start when both are given.
BackgroundStart StartOf(const TrackOptions& options) {
  if (!options.background_path.empty()) return BackgroundStart::kFile;
  return options.empty_start ? BackgroundStart::kEmptyStart : BackgroundStart::kSpread;
}

}  // namespace

// What outlives a single recording: the estimators are made once and lent to whichever worker
// needs one.
class Tracker::Impl {
 public:
  explicit Impl(int threads) : arena(threads) {}

  tbb::task_arena arena;
  std::vector<std::unique_ptr<JointEstimator_>> estimators;
  // Holds plain pointers into `estimators`, which keeps the ownership. A pop waits while the queue
  // is empty, so no two workers hold the same estimator.
  tbb::concurrent_bounded_queue<JointEstimator_*> free_estimators;
};

// One recording tracked into one output directory: the steps of Run, in order.
class Tracker::Job {
 public:
  Job(const TrackOptions& options, Impl& impl, int threads, const std::string& recording_dir,
      const std::string& output_dir)
      : options_(options), impl_(impl), threads_(threads), localizer_(kFrameRows, kFrameCols),
        follower_(Config()->mouse_find_area_min, Config()->mouse_keep_area_min) {
    result_.recording = recording_dir;
    result_.output_dir = output_dir;
  }

  RecordingResult Run();

 private:
  bool OpenRecording();
  bool PrepareOutput();
  bool ResumeOrLearnBackground();
  bool OpenOutputs();
  void TrackFrames();
  void ReadFrame(Work* work);
  void ProcessFrame(Work* work);
  bool ConsumeFrame(Work* work);
  void WriteRows();
  void WriteSummary();
  nlohmann::json Description() const;

  // A reference, like impl_: a Job must not outlive the Tracker that made it.
  const TrackOptions& options_;
  Impl& impl_;
  int threads_;
  RecordingResult result_;
  std::unique_ptr<FrameSource> source_;
  BackgroundPlan plan_;
  BackgroundResult background_;
  Localizer localizer_;
  MouseFollower follower_;
  // One row per frame, without a hole, from plan_.first_tracked on, as estimated before the
  // orientation pass. TrackFrames relies on this when it derives the next position from the number
  // of rows.
  std::vector<StateRow> rows_;
  TrackStateWriter state_;
  std::unique_ptr<ProgressBar> progress_;
  JointsCsvWriter csv_;
  JointsH5Writer h5_;
  Reports::ReviewVideo video_;  // encodes on a thread of its own
  std::vector<TrackedFrame> final_rows_;  // after the orientation pass, for the analysis
  // Empty means success so far. Later steps set it only while it is empty, so the first cause is
  // the one reported; WriteSummary moves it into result_.
  std::string error_;
  bool interrupted_ = false;
  // Of the frames tracked by this run: the smallest region taken for the
  // mouse, the largest one not taken (what mouse_keep_area_min is set between).
  double smallest_mouse_area_ = 1e30;
  double largest_other_area_ = 0;
  Clock::time_point start_ = Clock::now();
  Clock::time_point tracking_start_ = Clock::now();
  double cpu_start_ = CpuSeconds();
};

RecordingResult Tracker::Job::Run() {
  // These two steps report straight into result_.error, since a return here skips WriteSummary;
  // `ok` is still false and no summary.json is written.
  if (!OpenRecording() || !PrepareOutput()) return result_;
  // The joint files are made even when the background could not be had, so
  // that an interrupted or failed run still leaves files that open.
  const bool background = ResumeOrLearnBackground();
  // OpenOutputs stands left of the && so that it runs whether or not there is a background.
  if (OpenOutputs() && background) TrackFrames();
  WriteRows();
  WriteSummary();
  return result_;
}

bool Tracker::Job::OpenRecording() {
  const std::string& dir = result_.recording;
  source_ = OpenFrameSource(dir, options_.fps, &result_.error);
  if (!source_) return false;
  result_.frames_in_recording = source_->frame_count();
  plan_ = PlanBackground(StartOf(options_), options_.background_path, *source_, &result_.error);
  // PlanBackground hands back a plan either way, so failure is told by the error text.
  if (!result_.error.empty()) return false;
  // Positions count the frames present in the source, numbers are those of the capture; they
  // differ once frames were dropped.
  result_.first_tracked_frame = source_->number(plan_.first_tracked);
  WarnAboutGaps(dir, source_->gaps());
  return true;
}

bool Tracker::Job::PrepareOutput() {
  const std::string& out = result_.output_dir;
  std::error_code ec;
  fs::create_directories(out, ec);
  // An existing directory is no error to create_directories; the second test makes sure that the
  // path really is a directory.
  if (ec || !fs::is_directory(out)) {
    result_.error = RecordingError(result_.recording, "output directory " + out + " cannot be created");
    return false;
  }
  // Files of an earlier run into the same directory would mix with this one's.
  for (const char* name : {"joints.csv", "joints.h5", "summary.json", "trajectory.png", "overlay.avi", "overlay.mp4"}) {
    // A file that is not there is no error, and the result is not looked at. The saved state is
    // not among these names, because ResumeOrLearnBackground still has to read it.
    fs::remove(out + "/" + name, ec);
  }
  for (const std::string& name : Reports::AnalysisFiles()) fs::remove(out + "/" + name, ec);
  progress_ = std::make_unique<ProgressBar>(stdout, options_.progress_bar, Basename(result_.recording),
                                            source_->frame_count());
  return true;
}

// What must match for a run to take over another's rows.
nlohmann::json Tracker::Job::Description() const {
  nlohmann::json d = ConfigurationJson(options_.config_path);
  d["results_version"] = kResultsVersion;  // rows of a program that estimated otherwise are not taken over
  d["recording"] = fs::absolute(result_.recording).lexically_normal().string();
  d["frames_in_recording"] = source_->frame_count();
  d["background"] = BackgroundJson(plan_, *source_, BackgroundResult());
  d["fps"] = options_.fps;
  d["orientation_pass"] = options_.orientation_pass;
  d["split_ends"] = options_.split_ends;
  d["settle_joints"] = options_.settle_joints;
  d["mouse_keep_area_min"] = Config()->mouse_keep_area_min;
  d["mouse_find_area_min"] = Config()->mouse_find_area_min;
  return d;
}

// Leaves localizer_ with its background and state_ open for appending, or returns false. Rows are
// taken over only if the stored description matches; otherwise the reason is printed and the run
// starts afresh.
bool Tracker::Job::ResumeOrLearnBackground() {
  if (options_.resume && !options_.video) {
    cv::Mat background;
    std::string why;
    if (ReadTrackState(result_.output_dir, Description(), &rows_, &background, &why)) {
      localizer_.bkg_mat = background;
      // Rows must follow each other from the first tracked frame; keep the part that does.
      size_t kept = 0;
      const int count = source_->frame_count();
      while (kept < rows_.size() && plan_.first_tracked + static_cast<int>(kept) < count &&
             rows_[kept].tracked.frame == source_->number(plan_.first_tracked + static_cast<int>(kept))) {
        // Replays the saved regions, also those once turned down, so that the follower is in the
        // same state as if it had just tracked these frames.
        follower_.Accept(rows_[kept].region_box, rows_[kept].region_area);
        ++kept;
      }
      // With tracking from position 0 and no gaps, saved frames 0, 1, 2, 5 give kept = 3: row 5 is
      // dropped and tracking goes on at position 3.
      rows_.resize(kept);
      result_.frames_resumed = static_cast<int>(kept);
      // With no row kept, the frame before the first tracked one is named.
      printf("Resuming %s after frame %d\n", result_.recording.c_str(),
             kept > 0 ? rows_.back().tracked.frame : result_.first_tracked_frame - 1);
      return state_.Start(result_.output_dir, Description(), background, kept, &error_);
    }
    printf("Nothing to resume in %s (%s): tracking from the start\n", result_.output_dir.c_str(), why.c_str());
  } else if (options_.resume) {
    printf("Resuming is not possible with --video (the video is written as frames come): tracking from the start\n");
  }
  if (!LearnBackground(impl_.arena, source_.get(), plan_, &localizer_, &background_, &error_)) return false;
  // ConsumeFrame counts on from here, so background frames are included; a resumed run starts from
  // 0.
  result_.frames_read = background_.frames_read;
  const std::string warning = StillBodyWarning(background_);
  // A warning does not fail the run; it is printed now and repeated in summary.json.
  if (!warning.empty()) {
    result_.warning = warning;
    fprintf(stderr, "Warning: recording %s: %s\n", result_.recording.c_str(), warning.c_str());
  }
  return state_.Start(result_.output_dir, Description(), localizer_.bkg_mat, 0, &error_);
}

bool Tracker::Job::OpenOutputs() {
  const std::string& out = result_.output_dir;
  std::string error;
  if (!csv_.Open(out + "/joints.csv", &error) || !h5_.Open(out + "/joints.h5", &error)) {
    // The background may have failed before this is called, and then its error is the one to keep.
    if (error_.empty()) error_ = error;
    return false;
  }
  if (!options_.video) return true;
  std::string video_error;
  if (video_.Open(out, kVideoFps, &video_error)) return true;
  if (error_.empty()) error_ = video_error;
  return false;
}

void Tracker::Job::TrackFrames() {
  // Both clocks restart here so that learning the background does not count as tracking time.
  tracking_start_ = Clock::now();
  cpu_start_ = CpuSeconds();
  // Skips the rows taken over: with tracking from position 100 and 250 resumed rows, the next
  // position is 350.
  const int first = plan_.first_tracked + static_cast<int>(rows_.size());
  // A source read in order is read as frames are issued, a folder by the workers.
  const bool in_order = source_->sequential();
  RunInOrder<Work>(
      impl_.arena, FrameRange(first, source_->frame_count()),
      [this, in_order](Work* work) {
        if (in_order) ReadFrame(work);
      },
      [this, in_order](Work* work) {
        if (!in_order) ReadFrame(work);
        // A frame that could not be read has no depth to work on; it goes on to ConsumeFrame with
        // its error.
        if (work->error.empty()) ProcessFrame(work);
      },
      [this](Work* work) { return ConsumeFrame(work); });
}

// Work::frame holds the frame's position in the source until it is read.
void Tracker::Job::ReadFrame(Work* work) {
  // Taken first because work->frame is overwritten with the capture number below. After a gap of 3
  // frames, position 10 has number 13.
  const int position = work->frame;
  work->row.tracked.time_s = source_->time_s(position);
  if (!source_->ReadDepth(position, &work->depth, &work->error)) return;
  if (options_.video) {
    // Colour is decoded straight into the review frame's pane: no copy.
    work->canvas = Reports::NewReviewFrame();
    work->color = Reports::ColourPane(work->canvas);
    // An error here ends the run just as a missing depth image does, although tracking itself does
    // not need the colour.
    source_->ReadColor(position, &work->color, &work->error);
  }
  work->position = position;
  work->frame = source_->number(position);
}

// Any worker, any order: cut the largest region out, estimate.
void Tracker::Job::ProcessFrame(Work* work) {
  // The height picture first: removing the background below works on the frame's own pixels.
  if (options_.video) Reports::FillReviewPanes(work->color, work->depth, localizer_.bkg_mat, &work->canvas);
  auto depth = std::make_unique<cv::Mat>(work->depth);
  localizer_.RemoveBackground(depth.get());
  StateRow& row = work->row;
  // The tail's search (with the end split) also looks at what the extraction cuts off.
  const cv::Mat foreground = options_.split_ends ? depth->clone() : cv::Mat();
  depth = localizer_.ExtractRegion(std::move(depth), follower_.keep_area_min(), row.region_box, &row.region_area);
  TrackedFrame& tracked = row.tracked;
  tracked.frame = work->frame;
  tracked.has_mouse = row.region_area > 0;
  tracked.box = tracked.has_mouse ? row.region_box : cv::Rect();
  if (tracked.has_mouse) {
    const ThinParts thin_parts = options_.split_ends ? ThinPartsOf(foreground, *depth, row.region_box) : ThinParts();
    JointEstimator_* estimator = nullptr;
    impl_.free_estimators.pop(estimator);
    // The floor under the mouse, for the end split's classifier.
    const float floor_depth = options_.split_ends ? EndSplit::FloorDepthUnder(localizer_.bkg_mat, row.region_box) : 0;
    estimator->Estimate(*depth, thin_parts, floor_depth, tracked.joints, nullptr, nullptr);
    impl_.free_estimators.push(estimator);
  }
  row.evidence.frame = work->frame;
  if (options_.orientation_pass) row.evidence = FrameEvidenceOf(tracked, *depth, localizer_.bkg_mat);
  row.shape = Measures::MeasureSilhouette(*depth, tracked.box, localizer_.bkg_mat);
}

// In frame order: keep the region only if it is the mouse, save and count the row.
bool Tracker::Job::ConsumeFrame(Work* work) {
  // The failed frame gets no row, so rows_ ends with the last good frame and a later resume tries
  // this one again.
  if (!work->error.empty()) {
    error_ = work->error;
    return false;
  }
  StateRow& row = work->row;
  // Called for every frame, also one without a region, and strictly in order, because the follower
  // judges a region by what it accepted before.
  const bool mouse = follower_.Accept(row.region_box, row.region_area);
  if (mouse) smallest_mouse_area_ = std::min(smallest_mouse_area_, row.region_area);
  if (!mouse) largest_other_area_ = std::max(largest_other_area_, row.region_area);
  // The joints were estimated on something that is not the mouse, so estimate, evidence and shape
  // go back to their defaults with frame and time restored. region_box and region_area are kept: a
  // resumed run replays them through the follower.
  if (!mouse && row.tracked.has_mouse) {
    const double time_s = row.tracked.time_s;
    row.tracked = TrackedFrame();
    row.tracked.frame = work->frame;
    row.tracked.time_s = time_s;
    row.evidence = Orientation::FrameEvidence();
    row.evidence.frame = work->frame;
    row.shape = Measures::Silhouette();
  }
  ++result_.frames_read;
  state_.Append(row);
  rows_.push_back(row);
  if (video_.is_open()) {
    Reports::DrawEstimate(row.tracked, &work->canvas);  // the row as kept, after the follower's decision
    video_.Write(work->canvas);
  }
  // Counted in positions, not capture numbers, to fit the frame count that the bar was made with.
  progress_->Update(work->position + 1);
  return true;
}

// The orientation pass over every row, then the files (also after an error
// or an interruption: what was tracked is written whole).
void Tracker::Job::WriteRows() {
  // Remembered even when another error came first; the summary then gives the status "interrupted"
  // with that earlier error.
  interrupted_ = StopRequested();
  if (interrupted_ && error_.empty()) {
    error_ = Utility::AddToStr("interrupted after frame %d of %d; the tracked frames are written",
                               rows_.empty() ? result_.first_tracked_frame - 1 : rows_.back().tracked.frame,
                               source_->frame_count());
  }
  std::string close_error;
  // The video first, so that the tracking time counts encoding its last frames.
  if (!video_.Close(&close_error) && error_.empty()) error_ = close_error;
  if (!state_.Close(&close_error) && error_.empty()) error_ = close_error;
  // Copies, so that the orientation pass changes what is written but not rows_. The saved state
  // holds the estimates before the pass too, so a resumed run can decide over old and new rows
  // together.
  std::vector<TrackedFrame> tracked;
  std::vector<Orientation::FrameEvidence> evidence;
  for (const StateRow& row : rows_) {
    tracked.push_back(row.tracked);
    evidence.push_back(row.evidence);
    if (!row.tracked.has_mouse) ++result_.frames_without_mouse;
  }
  result_.frames_tracked = static_cast<int>(tracked.size());
  if (options_.orientation_pass) result_.frames_turned_round = ResolveRecording(&tracked, evidence);
  for (const TrackedFrame& row : tracked) {
    csv_.Write(row);
    h5_.Write(row);
  }
  final_rows_ = std::move(tracked);
  result_.seconds_tracking = SecondsSince(tracking_start_);
  result_.cpu_seconds_tracking = CpuSeconds() - cpu_start_;
  // Resumed rows cost this run no time: 1000 rows of which 400 were resumed, in 60 s, make 10
  // frames per second, not 16.7.
  const int new_rows = result_.frames_tracked - result_.frames_resumed;
  result_.tracked_fps = result_.seconds_tracking > 0 ? new_rows / result_.seconds_tracking : 0;
  if (error_.empty()) {
    progress_->Finish();
  } else {
    progress_->BreakLine();  // the error gets a line of its own
  }
  // Closing can fail as well, so a run may still turn into a failure after the progress bar has
  // finished.
  if (!csv_.Close(&close_error) && error_.empty()) error_ = close_error;
  if (!h5_.Close(&close_error) && error_.empty()) error_ = close_error;
}

void Tracker::Job::WriteSummary() {
  RecordingResult& r = result_;
  r.seconds_total = SecondsSince(start_);
  r.ok = error_.empty();
  r.error = error_;
  if (!r.ok && r.error.find(r.recording) == std::string::npos) r.error = RecordingError(r.recording, r.error);
  nlohmann::json summary = ConfigurationJson(options_.config_path);
  summary["recording"] = r.recording;
  summary["status"] = r.ok ? "ok" : interrupted_ ? "interrupted" : "failed";
  if (!r.ok) summary["error"] = r.error;
  summary["warnings"] = r.warning.empty() ? nlohmann::json::array() : nlohmann::json::array({r.warning});
  summary["frames_in_recording"] = r.frames_in_recording;
  summary["frames_read"] = r.frames_read;
  summary["frames_tracked"] = r.frames_tracked;
  summary["frames_without_mouse"] = r.frames_without_mouse;
  summary["first_tracked_frame"] = r.first_tracked_frame;
  summary["last_frame_written"] = rows_.empty() ? -1 : rows_.back().tracked.frame;
  summary["frames_resumed"] = r.frames_resumed;
  summary["orientation_pass"] = {{"on", options_.orientation_pass}, {"frames_turned_round", r.frames_turned_round}};
  summary["split_ends"] = options_.split_ends;
  summary["settle_joints"] = options_.settle_joints;
  AddRecordingFacts(*source_, options_.fps, &summary);
  summary["background"] = BackgroundJson(plan_, *source_, background_);
  summary["regions"] = {{"mouse_find_area_min", Config()->mouse_find_area_min},
                        {"mouse_keep_area_min", Config()->mouse_keep_area_min},
                        {"smallest_mouse_px", smallest_mouse_area_ < 1e30 ? smallest_mouse_area_ : 0},
                        {"largest_other_px", largest_other_area_}};
  summary["processing"] = {{"threads", threads_},
                           {"seconds_total", r.seconds_total},
                           {"seconds_tracking", r.seconds_tracking},
                           {"tracked_frames_per_second", r.tracked_fps},
                           {"cpu_seconds_tracking", r.cpu_seconds_tracking},
                           {"cpu_ms_per_tracked_frame",
                            r.frames_tracked > 0 ? 1000 * r.cpu_seconds_tracking / r.frames_tracked : 0},
                           {"video", options_.video}};
  summary["outputs"] = nlohmann::json::array({"joints.csv", "joints.h5"});
  if (!video_.path().empty()) summary["outputs"].push_back(fs::path(video_.path()).filename().string());
  // Filtered joints, measures, figures, pictures and report.html, from the final rows.
  std::vector<Measures::Silhouette> shapes;
  for (const StateRow& row : rows_) shapes.push_back(row.shape);
  std::string analysis_error;
  if (!final_rows_.empty() &&
      !Reports::WriteAnalysis(final_rows_, shapes, localizer_.bkg_mat, r.output_dir, options_.analysis, &summary,
                              &analysis_error) &&
      r.ok) {
    r.ok = false;
    r.error = RecordingError(r.recording, analysis_error);
    summary["status"] = "failed";
    summary["error"] = r.error;
  }
  summary["fingerprint"] = InputFingerprint(r.recording, options_);
  // Written under another name and renamed: a process killed meanwhile leaves
  // no summary.json, never a cut one.
  std::string error;
  if (!Utility::WriteFileWhole(r.output_dir + "/summary.json", summary.dump(2) + "\n", &error) && r.ok) {
    r.ok = false;
    r.error = RecordingError(r.recording, error);
  }
  if (r.ok) RemoveTrackState(r.output_dir);
}

Tracker::Tracker(const TrackOptions& options, const JointEstimatorFactory& make_estimator)
    : options_(options) {
  // hardware_concurrency() may return 0 when the number of cores is unknown, hence at least one
  // worker.
  threads_ = options.threads > 0 ? options.threads
                                 : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  impl_ = std::make_unique<Impl>(threads_);
  // As many estimators as workers, all free at the start.
  for (int i = 0; i < threads_; ++i) {
    impl_->estimators.push_back(make_estimator());
    impl_->free_estimators.push(impl_->estimators.back().get());
  }
}

// Defined here because Impl is incomplete in the header, and unique_ptr needs the whole type to
// delete it.
Tracker::~Tracker() = default;

StrVec Tracker::OutputDirs(const StrVec& recordings, const std::string& output_dir) {
  if (recordings.size() == 1) return {output_dir};
  StrVec dirs;
  std::set<std::string> used;
  for (const std::string& recording : recordings) {
    std::string name = Basename(recording);
    std::string unique = name;
    // Recordings /a/run, /b/run and /c/run get run, run_2 and run_3. A name made this way is
    // checked too, so it cannot clash with an earlier recording really called run_2.
    for (int n = 2; used.count(unique); ++n) unique = name + "_" + std::to_string(n);
    used.insert(unique);
    dirs.push_back(output_dir + "/" + unique);
  }
  return dirs;
}

RecordingResult Tracker::Track(const std::string& recording_dir, const std::string& output_dir) {
  // The Job lives for this statement only, so no state of one recording reaches the next except
  // through impl_.
  RecordingResult result = Job(options_, *impl_, threads_, recording_dir, output_dir).Run();
  // Needed for errors of the opening steps, which did not pass through WriteSummary.
  if (!result.ok && result.error.find(recording_dir) == std::string::npos) {
    result.error = RecordingError(recording_dir, result.error);
  }
  return result;
}

std::vector<RecordingResult> Tracker::TrackAll(const StrVec& recordings) {
  const StrVec outputs = OutputDirs(recordings, options_.output_dir);
  std::vector<RecordingResult> results;
  for (size_t i = 0; i < recordings.size(); ++i) {
    printf("Tracking %s -> %s\n", recordings[i].c_str(), outputs[i].c_str());
    // Flushed so that the line shows before the long work starts, also when the output goes to a
    // file or pipe.
    fflush(stdout);
    RecordingResult r = Track(recordings[i], outputs[i]);
    if (r.ok) {
      printf("%s: %d frames tracked (%d without a mouse), %.1f frames/s; results in %s\n", recordings[i].c_str(),
             r.frames_tracked, r.frames_without_mouse, r.tracked_fps, outputs[i].c_str());
    } else {
      fprintf(stderr, "Error: %s\n", r.error.c_str());
    }
    fflush(stdout);
    results.push_back(r);
    // Tested after the push, so the interrupted recording is the last result and the list may be
    // shorter than `recordings`.
    if (StopRequested()) break;  // the recordings after an interruption are not started
  }
  return results;
}

}  // namespace Tracking
