#include "tracking/tracker.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <oneapi/tbb/concurrent_queue.h>
#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/task_arena.h>

#include "display/frame_canvas.h"
#include "localization/localizer.h"
#include "tracking/input_fingerprint.h"
#include "tracking/interrupt.h"
#include "tracking/joint_files.h"
#include "tracking/orientation_pass.h"
#include "tracking/overlay.h"
#include "tracking/progress.h"
#include "tracking/recording.h"
#include "tracking/trajectory.h"
#include "util/config.h"

namespace Tracking {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Frames in flight per worker: enough to keep both the reader and the workers
// busy, few enough that memory stays small (a frame with video is ~5 MB).
constexpr int kTokensPerThread = 4;
constexpr double kVideoFps = 30.0;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time of the whole process (every thread), in seconds. On a shared
// machine it says what the work costs when the wall clock cannot.
double CpuSeconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// One frame on its way through the pipeline.
struct Work {
  int frame = -1;
  cv::Mat depth;
  cv::Mat color;
  cv::Mat canvas;
  TrackedFrame result;
  Orientation::FrameEvidence evidence;
  std::string error;
};

// Runs frames [first, last) through `process` (in parallel, any order) and
// then `consume` (one at a time, in frame order). Stops issuing frames once
// `consume` returns false.
template <typename Process, typename Consume>
void RunInOrder(tbb::task_arena& arena, int first, int last, Process process, Consume consume) {
  if (first >= last) return;
  std::atomic<bool> stop{false};
  int next = first;
  arena.execute([&] {
    tbb::parallel_pipeline(
        static_cast<size_t>(arena.max_concurrency() * kTokensPerThread),
        tbb::make_filter<void, Work*>(tbb::filter_mode::serial_in_order,
                                      [&](tbb::flow_control& fc) -> Work* {
                                        if (next >= last || stop.load() || StopRequested()) {
                                          fc.stop();
                                          return nullptr;
                                        }
                                        Work* work = new Work;
                                        work->frame = next++;
                                        return work;
                                      }) &
            tbb::make_filter<Work*, Work*>(tbb::filter_mode::parallel,
                                           [&](Work* work) {
                                             if (!stop.load()) process(work);
                                             return work;
                                           }) &
            tbb::make_filter<Work*, void>(tbb::filter_mode::serial_in_order, [&](Work* work) {
              if (!stop.load() && !consume(work)) stop.store(true);
              delete work;
            }));
  });
}

// A background image given by the user: the depth of the empty cage.
bool ReadBackgroundImage(const std::string& path, cv::Mat* image, std::string* error) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    *error = "background " + path + ": does not exist";
    return false;
  }
  *image = ReadImage(path, cv::IMREAD_UNCHANGED);
  if (image->empty()) {
    *error = "background " + path + ": cannot be read as an image";
    return false;
  }
  if (image->type() != CV_16UC1 || image->rows != kFrameRows || image->cols != kFrameCols) {
    *error = Utility::AddToStr("background %s: %d x %d %s image, expected %d x %d CV_16UC1", path.c_str(),
                               image->cols, image->rows, Utility::GetMatType(*image).c_str(), kFrameCols,
                               kFrameRows);
    return false;
  }
  return true;
}

nlohmann::json ConfigurationJson(const std::string& config_path) {
  const Config_& c = *Config();
  nlohmann::json forest;
  forest["tests_file"] = c.btests_fpath;
  forest["tree_files"] = nlohmann::json::array();
  for (int i = 0; i < c.tree_num; ++i) {
    std::string path = Utility::AddToStr(c.tree_fpath.c_str(), c.test_sub_num, i);
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    forest["tree_files"].push_back({{"path", path}, {"bytes", ec ? -1 : static_cast<long long>(size)}});
  }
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

std::string Basename(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string name = fs::path(path).filename().string();
  return name.empty() || name == "." || name == ".." ? std::string("recording") : name;
}

}  // namespace

class Tracker::Impl {
 public:
  explicit Impl(int threads) : arena(threads) {}

  tbb::task_arena arena;
  std::vector<std::unique_ptr<JointEstimator_>> estimators;
  tbb::concurrent_bounded_queue<JointEstimator_*> free_estimators;
};

Tracker::Tracker(const TrackOptions& options, const JointEstimatorFactory& make_estimator)
    : options_(options) {
  threads_ = options.threads > 0 ? options.threads
                                 : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  impl_ = std::make_unique<Impl>(threads_);
  for (int i = 0; i < threads_; ++i) {
    impl_->estimators.push_back(make_estimator());
    impl_->free_estimators.push(impl_->estimators.back().get());
  }
}

Tracker::~Tracker() = default;

StrVec Tracker::OutputDirs(const StrVec& recordings, const std::string& output_dir) {
  if (recordings.size() == 1) return {output_dir};
  StrVec dirs;
  std::set<std::string> used;
  for (const std::string& recording : recordings) {
    std::string name = Basename(recording);
    std::string unique = name;
    for (int n = 2; used.count(unique); ++n) unique = name + "_" + std::to_string(n);
    used.insert(unique);
    dirs.push_back(output_dir + "/" + unique);
  }
  return dirs;
}

RecordingResult Tracker::Track(const std::string& recording_dir, const std::string& output_dir) {
  RecordingResult result = TrackOne(recording_dir, output_dir);
  if (!result.ok && result.error.find(recording_dir) == std::string::npos) {
    result.error = RecordingError(recording_dir, result.error);
  }
  return result;
}

RecordingResult Tracker::TrackOne(const std::string& recording_dir, const std::string& output_dir) {
  const Clock::time_point start = Clock::now();
  RecordingResult result;
  result.recording = recording_dir;
  result.output_dir = output_dir;

  Recording recording;
  if (!recording.Open(recording_dir, Config()->top_depth_fname_fmt, Config()->top_color_fname_fmt,
                      &result.error)) {
    return result;
  }
  result.frames_in_recording = recording.frame_count();
  const bool load_background = !options_.background_path.empty();
  // With a stored background, capture 0 loads it; otherwise captures 0..98
  // are learned and capture 99 makes the model.
  const int model_frame = load_background ? 0 : kLearnFrames;
  result.first_tracked_frame = model_frame + 1;
  if (recording.frame_count() <= result.first_tracked_frame) {
    result.error = Utility::AddToStr("recording %s: %d depth frames, nothing to track (tracking starts at frame %d)",
                                     recording_dir.c_str(), recording.frame_count(), result.first_tracked_frame);
    return result;
  }
  cv::Mat background;
  if (load_background && !ReadBackgroundImage(options_.background_path, &background, &result.error)) {
    return result;
  }
  std::error_code ec;
  fs::create_directories(output_dir, ec);
  if (ec || !fs::is_directory(output_dir)) {
    result.error = RecordingError(recording_dir, "output directory " + output_dir + " cannot be created");
    return result;
  }

  // Files of an earlier run into the same directory would mix with this one's.
  for (const char* name : {"joints.csv", "joints.h5", "summary.json", "trajectory.png", "overlay.avi"}) {
    fs::remove(output_dir + "/" + name, ec);
  }

  const int total = recording.frame_count();
  ProgressBar progress(stdout, options_.progress_bar, Basename(recording_dir), total);
  Localizer localizer(kFrameRows, kFrameCols);
  std::string error;

  // Background: learned from the first frames in order (decoding in parallel),
  // or the given image.
  RunInOrder(
      impl_->arena, 0, model_frame + 1,
      [&](Work* work) { recording.ReadDepth(work->frame, &work->depth, &work->error); },
      [&](Work* work) {
        if (!work->error.empty()) {
          error = work->error;
          return false;
        }
        ++result.frames_read;
        if (work->frame < model_frame) localizer.AddToModel(&work->depth);
        progress.Update(work->frame + 1);
        return true;
      });
  if (error.empty()) {
    if (load_background) {
      localizer.bkg_mat = background;
    } else {
      progress.BreakLine();  // the model prints a line of its own
      localizer.MakeModel();
    }
  }

  // Tracking.
  const std::string csv_path = output_dir + "/joints.csv";
  const std::string h5_path = output_dir + "/joints.h5";
  const std::string video_path = output_dir + "/overlay.avi";
  JointsCsvWriter csv;
  JointsH5Writer h5;
  cv::VideoWriter video;
  Trajectory trajectory;
  if (error.empty() && csv.Open(csv_path, &error) && h5.Open(h5_path, &error) && options_.video) {
    video.open(video_path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), kVideoFps,
               cv::Size(FrameCanvas::kCanvasWidth, FrameCanvas::kCanvasHeight));
    if (!video.isOpened()) error = video_path + ": cannot be created (MJPG video)";
  }
  const Clock::time_point tracking_start = Clock::now();
  const double cpu_start = CpuSeconds();
  // Rows are kept until the orientation pass has seen the whole recording
  // (a few hundred bytes a frame); the video is written as frames come.
  std::vector<TrackedFrame> rows;
  std::vector<Orientation::FrameEvidence> evidence;
  if (error.empty()) {
    const bool video_on = options_.video;
    const bool orientation_on = options_.orientation_pass;
    RunInOrder(
        impl_->arena, result.first_tracked_frame, total,
        [&](Work* work) {
          if (!recording.ReadDepth(work->frame, &work->depth, &work->error)) return;
          if (video_on && !recording.ReadColor(work->frame, &work->color, &work->error)) return;
          cv::Mat* depth = new cv::Mat(video_on ? work->depth.clone() : work->depth);
          localizer.RemoveBackground(depth);
          cv::Rect box;
          depth = localizer.ExtractMouse(depth, box);
          TrackedFrame& tracked = work->result;
          tracked.frame = work->frame;
          tracked.has_mouse = box.area() > 0;
          tracked.box = box;
          std::vector<Ogre::Vector3> joints, points;
          if (tracked.has_mouse) {
            JointEstimator_* estimator = nullptr;
            impl_->free_estimators.pop(estimator);
            estimator->Estimate(*depth, tracked.joints, video_on ? &joints : nullptr,
                                video_on ? &points : nullptr);
            impl_->free_estimators.push(estimator);
          }
          if (orientation_on) work->evidence = FrameEvidenceOf(tracked, *depth, localizer.bkg_mat);
          delete depth;
          if (video_on) {
            if (!tracked.has_mouse) joints.assign(kJointNum, Ogre::Vector3::ZERO);
            work->canvas = ComposeOverlay(work->color, work->depth, box, joints, points, work->frame);
          }
        },
        [&](Work* work) {
          if (!work->error.empty()) {
            error = work->error;
            return false;
          }
          ++result.frames_read;
          ++result.frames_tracked;
          if (!work->result.has_mouse) ++result.frames_without_mouse;
          rows.push_back(work->result);
          evidence.push_back(work->evidence);
          if (video.isOpened()) video.write(work->canvas);
          progress.Update(work->frame + 1);
          return true;
        });
  }
  // An interruption ends the recording early; what was tracked is kept whole.
  const bool interrupted = StopRequested();
  if (interrupted && error.empty()) {
    error = Utility::AddToStr("interrupted after %d of %d frames; the tracked frames are written",
                              result.frames_read, total);
  }
  // The frames tracked before an error are written too.
  if (options_.orientation_pass) result.frames_turned_round = ResolveRecording(&rows, evidence);
  for (const TrackedFrame& row : rows) {
    csv.Write(row);
    h5.Write(row);
    trajectory.Add(row);
  }
  result.seconds_tracking = SecondsSince(tracking_start);
  result.cpu_seconds_tracking = CpuSeconds() - cpu_start;
  result.tracked_fps = result.seconds_tracking > 0 ? result.frames_tracked / result.seconds_tracking : 0;
  if (error.empty()) {
    progress.Finish();
  } else {
    progress.BreakLine();  // the error gets a line of its own
  }

  std::string close_error;
  if (!csv.Close(&close_error) && error.empty()) error = close_error;
  if (!h5.Close(&close_error) && error.empty()) error = close_error;
  if (video.isOpened()) video.release();
  const std::string picture_path = output_dir + "/trajectory.png";
  if (result.frames_tracked > 0) {
    const int last = result.first_tracked_frame + result.frames_tracked - 1;
    if (!cv::imwrite(picture_path, trajectory.Draw(localizer.bkg_mat, result.first_tracked_frame, last)) &&
        error.empty()) {
      error = picture_path + ": cannot be written";
    }
  }
  result.seconds_total = SecondsSince(start);
  result.ok = error.empty();
  result.error = error;
  if (!result.ok && result.error.find(recording_dir) == std::string::npos) {
    result.error = RecordingError(recording_dir, result.error);  // also in summary.json
  }

  nlohmann::json summary = ConfigurationJson(options_.config_path);
  summary["recording"] = recording_dir;
  summary["status"] = result.ok ? "ok" : interrupted ? "interrupted" : "failed";
  if (!result.ok) summary["error"] = result.error;
  summary["frames_in_recording"] = result.frames_in_recording;
  summary["frames_read"] = result.frames_read;
  summary["frames_tracked"] = result.frames_tracked;
  summary["frames_without_mouse"] = result.frames_without_mouse;
  summary["first_tracked_frame"] = result.first_tracked_frame;
  summary["orientation_pass"] = {{"on", options_.orientation_pass},
                                 {"frames_turned_round", result.frames_turned_round}};
  summary["background"] = load_background
                              ? nlohmann::json{{"source", "file"}, {"path", options_.background_path}}
                              : nlohmann::json{{"source", "learned"}, {"frames", {0, model_frame - 1}},
                                               {"model_frame", model_frame}};
  summary["processing"] = {{"threads", threads_},
                           {"seconds_total", result.seconds_total},
                           {"seconds_tracking", result.seconds_tracking},
                           {"tracked_frames_per_second", result.tracked_fps},
                           {"cpu_seconds_tracking", result.cpu_seconds_tracking},
                           {"cpu_ms_per_tracked_frame",
                            result.frames_tracked > 0 ? 1000 * result.cpu_seconds_tracking / result.frames_tracked : 0},
                           {"video", options_.video}};
  summary["outputs"] = nlohmann::json::array({"joints.csv", "joints.h5"});
  if (result.frames_tracked > 0) summary["outputs"].push_back("trajectory.png");
  if (options_.video) summary["outputs"].push_back("overlay.avi");
  summary["fingerprint"] = InputFingerprint(recording_dir, options_);
  // Written under another name and renamed: a process killed meanwhile leaves
  // no summary.json, never a cut one.
  std::ofstream out(output_dir + "/summary.json.part");
  out << summary.dump(2) << "\n";
  out.close();
  if (out) fs::rename(output_dir + "/summary.json.part", output_dir + "/summary.json", ec);
  if ((!out || ec) && result.ok) {
    result.ok = false;
    result.error = RecordingError(recording_dir, output_dir + "/summary.json: cannot be written");
  }
  return result;
}

std::vector<RecordingResult> Tracker::TrackAll(const StrVec& recordings) {
  const StrVec outputs = OutputDirs(recordings, options_.output_dir);
  std::vector<RecordingResult> results;
  for (size_t i = 0; i < recordings.size(); ++i) {
    printf("Tracking %s -> %s\n", recordings[i].c_str(), outputs[i].c_str());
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
    if (StopRequested()) break;  // the recordings after an interruption are not started
  }
  return results;
}

}  // namespace Tracking
