/*
 * Runs one recording session from the camera to disk. Session::Run goes through Start, Capture and
 * Finish in that order: the camera and the output are opened, a loop reads depth frames one by
 * one, and the output is closed and described in a JSON file. In folder mode Take pairs a depth
 * frame with its colour frame and queues both for the FrameWriter; in .oni mode OpenNI's recorder
 * writes by itself and the loop only counts and watches the limits. Failures travel up as false
 * with a message in *error, which Run prints.
 */
#include "recording/recorder.h"

#include <OpenNI.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>

#include "camera/openni_camera.h"
#include "recording/frame_writer.h"
#include "recording/oni_source.h"
#include "tracking/interrupt.h"
#include "util/config.h"
#include "util/text_file.h"
#include "util/utility.h"

namespace Rec {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The loop waits at most this long at a time, so Ctrl-C is seen at once.
constexpr int kPollMs = 100;
// A stall is reported once it lasts as long as the live program's wait.
constexpr int kStallReportMs = 2000;
// The redrawn line can change twice a second; without it each report is a line of its own, so a
// log gets one every 5 s.
constexpr double kProgressSeconds = 0.5;
constexpr double kLogSeconds = 5;

// Measured on the steady clock, so setting the system time during a recording changes neither the
// stall wait nor the rates.
double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Wall-clock time, which can jump when the system time is set, so it serves as a stamp and
// durations come from Since.
double HostSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A format outside the list comes back as its number, so messages and the JSON still tell which
// one it was.
std::string PixelFormatName(int format) {
  switch (format) {
    case openni::PIXEL_FORMAT_DEPTH_1_MM: return "DEPTH_1_MM";
    case openni::PIXEL_FORMAT_DEPTH_100_UM: return "DEPTH_100_UM";
    case openni::PIXEL_FORMAT_SHIFT_9_2: return "SHIFT_9_2";
    case openni::PIXEL_FORMAT_SHIFT_9_3: return "SHIFT_9_3";
    case openni::PIXEL_FORMAT_RGB888: return "RGB888";
    case openni::PIXEL_FORMAT_YUV422: return "YUV422";
    case openni::PIXEL_FORMAT_GRAY8: return "GRAY8";
    case openni::PIXEL_FORMAT_GRAY16: return "GRAY16";
    case openni::PIXEL_FORMAT_JPEG: return "JPEG";
    default: return std::to_string(format);
  }
}

// Sets *error to the live program's message for a failed start-up step, on
// one line; returns false.
bool CameraError(Camera::StartError failed, std::string* error) {
  // The live program's message is a format string that takes OpenNI's own error text as its
  // argument.
  std::string message = Utility::AddToStr(Camera::StartErrorFormat(failed), oniGetExtendedError());
  while (!message.empty() && message.back() == '\n') message.pop_back();
  // Newlines at the end are already gone by now, so only those inside the text turn into spaces.
  for (char& c : message) c = c == '\n' ? ' ' : c;
  *error = "camera: " + message;
  return false;
}

// The OpenNI objects of one session, stopped and closed in order.
struct CameraStreams {
  // Streams stop before they are destroyed, and both go before the device they came from is
  // closed. This also runs after a start-up that failed halfway and after Finish, which has
  // already stopped the streams.
  ~CameraStreams() {
    color.stop();
    depth.stop();
    color.destroy();
    depth.destroy();
    device.close();
  }
  openni::Device device;
  openni::VideoStream depth;
  openni::VideoStream color;
};

// The live program's start-up up to the streams' start, with its failure
// message as the error.
bool OpenCamera(CameraStreams* cam, std::string* error) {
  using Camera::StartError;
  // Each step runs only if those before it succeeded, so failed keeps the first failure and
  // CameraError reports that one.
  StartError failed = Camera::InitializeOpenNI();
  if (failed == StartError::kNone) failed = Camera::OpenDevice(&cam->device, nullptr);
  if (failed == StartError::kNone) failed = Camera::CreateDepthStream(&cam->device, &cam->depth);
  if (failed == StartError::kNone) failed = Camera::CreateColorStream(&cam->device, &cam->color);
  // The outcome of registering depth to colour is only printed; it does not end the start-up.
  if (failed == StartError::kNone) printf("%s", Camera::RegistrationMessage(Camera::RegisterDepthToColor(&cam->device)));
  return failed == StartError::kNone || CameraError(failed, error);
}

// If colour fails to start, depth is already running; the CameraStreams destructor stops it when
// the session goes away.
bool StartStreams(CameraStreams* cam, std::string* error) {
  if (cam->depth.start() != openni::STATUS_OK) return CameraError(Camera::StartError::kStartDepth, error);
  if (cam->color.start() != openni::STATUS_OK) return CameraError(Camera::StartError::kStartColor, error);
  return true;
}

// The depth in mm; false for a pixel format that is not a distance.
bool ToMillimetres(int format, cv::Mat* depth) {
  if (format == openni::PIXEL_FORMAT_DEPTH_100_UM) {
    // Units of 0.1 mm are scaled in place and rounded: 12347 becomes 1234.7 and is stored as 1235.
    depth->convertTo(*depth, CV_16UC1, 0.1);
    return true;
  }
  return format == openni::PIXEL_FORMAT_DEPTH_1_MM;
}

nlohmann::json StreamJson(const openni::VideoStream& stream) {
  const openni::VideoMode mode = stream.getVideoMode();
  return {{"width", mode.getResolutionX()},
          {"height", mode.getResolutionY()},
          {"pixel_format", PixelFormatName(mode.getPixelFormat())},
          {"fps", mode.getFps()}};
}

nlohmann::json CameraJson(const openni::Device& device) {
  const openni::DeviceInfo& info = device.getDeviceInfo();
  char serial[256] = {0};
  // One byte less than the buffer, so the zero-filled array still ends in a zero when the device
  // fills all the space offered.
  int size = sizeof(serial) - 1;
  const bool has_serial =
      device.getProperty(ONI_DEVICE_PROPERTY_SERIAL_NUMBER, serial, &size) == openni::STATUS_OK && serial[0] != 0;
  return {{"name", info.getName()},
          {"vendor", info.getVendor()},
          {"uri", info.getUri()},
          {"serial", has_serial ? std::string(serial) : std::string("unknown")}};
}

// Writes json to path whole (a temporary file renamed over it).
bool WriteJson(const std::string& path, const nlohmann::json& json, std::string* error) {
  return Utility::WriteFileWhole(path, json.dump(2) + "\n", error);
}

}  // namespace

namespace {

// One recording: the camera, the disk (or OpenNI's recorder) and the tally.
class Session {
 public:
  explicit Session(const RecordOptions& options) : options_(options) {}
  int Run();

 private:
  bool Start(std::string* error);
  bool Take(const openni::VideoFrameRef& depth, std::string* error);
  bool Capture(std::string* error);
  bool WaitForDepth(openni::VideoFrameRef* depth, std::string* error);
  void ReadColorOf(const openni::VideoFrameRef& depth, cv::Mat* color);
  bool LimitReached(const openni::VideoFrameRef& depth) const;
  void Announce(int number);
  void ShowProgress(bool final);
  int64_t BytesWritten() const;
  bool Finish(const std::string& status, std::string* error);
  bool CountOniFrames(std::string* error);
  nlohmann::json Info(const std::string& status) const;

  const RecordOptions options_;
  CameraStreams cam_;
  FrameWriter writer_;
  openni::Recorder oni_;
  bool oni_mode_ = false;
  int depth_format_ = 0;
  // -1 until Take sees the first frame; numbers and limits count from that frame's index and
  // timestamp.
  int first_index_ = -1;
  uint64_t first_timestamp_ = 0;
  // Starts at -1 so that the first frame, number 0, adds no gap to dropped_.
  int last_number_ = -1;
  // Frames accepted by the writer's queue; in .oni mode those the loop saw, until CountOniFrames
  // replaces the figure with the file's.
  int64_t taken_ = 0;
  int64_t dropped_ = 0;          // numbers without a frame, whatever the cause
  int64_t dropped_by_disk_ = 0;  // of which refused by a full disk queue
  bool mouse_announced_ = false;
  bool limit_reached_ = false;
  Clock::time_point start_;
  Clock::time_point last_shown_;
  double started_at_ = 0;
};

}  // namespace

int RunRecord(const RecordOptions& options) {
  Session session(options);
  return session.Run();
}

int Session::Run() {
  std::string error;
  if (!Start(&error)) {
    fprintf(stderr, "Error: %s\n", error.c_str());
    return 1;
  }
  Tracking::InstallInterruptHandler();
  const bool captured = Capture(&error);
  // A limit reached wins over a Ctrl-C that arrives at the same moment: the recording has all it
  // was asked for and counts as complete.
  const bool interrupted = Tracking::StopRequested() && !limit_reached_;
  const std::string status = !captured ? "failed" : interrupted ? "interrupted" : "complete";
  std::string finish_error;
  // Called after a failed capture too, so the frames taken before the failure are finished and the
  // JSON says "failed".
  const bool finished = Finish(status, &finish_error);
  // Shown after Finish so that the last line has the final counts, in .oni mode those read back
  // from the file.
  ShowProgress(true);
  // A capture error is kept over one from Finish, since it came first.
  if (captured && !finished) error = finish_error;
  if (!error.empty()) {
    fprintf(stderr, "Error: %s\n", error.c_str());
    return 1;
  }
  const std::string where = oni_mode_ ? options_.oni_path : options_.output_dir;
  printf("Recorded %lld frames (%lld dropped) into %s%s\n", static_cast<long long>(taken_),
         static_cast<long long>(dropped_), where.c_str(), interrupted ? " (stopped by Ctrl-C)" : "");
  const bool limited = options_.seconds > 0 || options_.frames > 0;
  return interrupted && limited ? kInterruptedStatus : 0;
}

// The depth format is checked before any output is created, so a camera with unusable depth leaves
// no folder or .oni file behind.
bool Session::Start(std::string* error) {
  oni_mode_ = !options_.oni_path.empty();
  if (!OpenCamera(&cam_, error)) return false;
  depth_format_ = cam_.depth.getVideoMode().getPixelFormat();
  if (depth_format_ != openni::PIXEL_FORMAT_DEPTH_1_MM && depth_format_ != openni::PIXEL_FORMAT_DEPTH_100_UM) {
    *error = "camera: depth pixel format " + PixelFormatName(depth_format_) +
             " is not a distance (DEPTH_1_MM or DEPTH_100_UM needed)";
    return false;
  }
  // In folder mode the JSON is written at once with the status "recording", and Finish replaces
  // it; a file that still says so belongs to a session that is running or never reached Finish. In
  // .oni mode the JSON is written only by Finish.
  if (oni_mode_) {
    // Depth without loss; colour as JPEG, which keeps the file to a tenth.
    if (oni_.create(options_.oni_path.c_str()) != openni::STATUS_OK ||
        oni_.attach(cam_.depth, false) != openni::STATUS_OK || oni_.attach(cam_.color, true) != openni::STATUS_OK) {
      *error = options_.oni_path + ": cannot be created: " + openni::OpenNI::getExtendedError();
      return false;
    }
  } else if (!writer_.Start(options_.output_dir, Config()->top_depth_fname_fmt, Config()->top_color_fname_fmt,
                            error) ||
             !WriteJson(options_.output_dir + "/" + kRecordingInfoFile, Info("recording"), error)) {
    return false;
  }
  const openni::DeviceInfo& info = cam_.device.getDeviceInfo();
  printf("Camera: %s (%s), depth %s, colour %s, %d frames/s\n", info.getName(), info.getUri(),
         PixelFormatName(depth_format_).c_str(), PixelFormatName(cam_.color.getVideoMode().getPixelFormat()).c_str(),
         cam_.depth.getVideoMode().getFps());
  if (options_.empty_frames > 0) {
    printf("Remove the mouse: the empty cage is recorded first (frames 0-%d).\n", options_.empty_frames - 1);
  }
  // Output to a pipe or file is buffered, so without the flush these instructions could show up
  // long after they matter.
  fflush(stdout);
  start_ = last_shown_ = Clock::now();
  started_at_ = HostSeconds();
  // OpenNI's recorder runs before the streams do, so it holds the first frame too.
  if (oni_mode_ && oni_.start() != openni::STATUS_OK) {
    *error = options_.oni_path + ": recording cannot start: " + openni::OpenNI::getExtendedError();
    return false;
  }
  return StartStreams(&cam_, error);
}

// Returns true for an ordinary end (a limit or Ctrl-C) and false with *error set for a stall or a
// failed write. The limits are tested before Take, so a frame past the end is not recorded.
bool Session::Capture(std::string* error) {
  while (!Tracking::StopRequested()) {
    openni::VideoFrameRef depth;
    if (!WaitForDepth(&depth, error)) return false;
    if (!depth.isValid()) continue;  // stopped while waiting
    if (LimitReached(depth)) {
      limit_reached_ = true;
      return true;
    }
    if (!Take(depth, error)) return false;
    // Saves waiting for one more frame just to see the limit passed. With frames = 300 the loop
    // ends here after number 299; if 299 was dropped, number 300 arrives and LimitReached ends the
    // loop without taking it.
    if (options_.frames > 0 && last_number_ >= options_.frames - 1) {  // the last frame wanted
      limit_reached_ = true;
      return true;
    }
    if (Since(last_shown_) >= (options_.progress_bar ? kProgressSeconds : kLogSeconds)) ShowProgress(false);
  }
  return true;
}

// True has two meanings: a frame was read, or a stop was requested and *depth is still invalid,
// which the caller must check. The stall time starts afresh with each call.
bool Session::WaitForDepth(openni::VideoFrameRef* depth, std::string* error) {
  const Clock::time_point waiting = Clock::now();
  bool reported = false;
  while (!Tracking::StopRequested()) {
    // A frame that is announced but cannot be read counts as no frame, and the wait goes on.
    if (Camera::WaitForFrame(&cam_.depth, kPollMs) == Camera::WaitResult::kReady &&
        cam_.depth.readFrame(depth) == openni::STATUS_OK) {
      return true;
    }
    const double waited_ms = 1000 * Since(waiting);
    if (waited_ms >= options_.stall_ms) {
      *error = Utility::AddToStr("camera: no depth frame for %.0f s; the recording ends", waited_ms / 1000);
      return false;
    }
    // Reported once per wait. The stall test comes first, so with stall_ms at 2000 or less the
    // recording ends without this warning.
    if (!reported && waited_ms >= kStallReportMs) {
      reported = true;
      // Moves off the progress line, which would otherwise be overwritten in part.
      if (options_.progress_bar) printf("\n");
      printf("Warning: no depth frame for %d ms (the camera stalls); waiting up to %d ms\n", kStallReportMs,
             options_.stall_ms);
      fflush(stdout);
    }
  }
  return true;
}

// The colour frame of the depth frame's moment: colour frames older than it
// by more than half a frame are skipped.
void Session::ReadColorOf(const openni::VideoFrameRef& depth, cv::Mat* color) {
  // At least 1, because the rate is a divisor below.
  const int fps = std::max(1, cam_.depth.getVideoMode().getFps());
  // At 30 frames/s this is 16666 us.
  const uint64_t half_period_us = 500000 / fps;
  // At most three colour frames are read per depth frame, so lagging colour cannot hold up the
  // depth loop. If all three are too old, the last one stays in *color.
  for (int tries = 0; tries < 3; ++tries) {
    openni::VideoFrameRef frame;
    // Waits two frame periods plus one poll, 166 ms at 30 frames/s. On failure the colour is left
    // empty and the depth frame goes on without it.
    if (Camera::WaitForFrame(&cam_.color, 2000 / fps + kPollMs) != Camera::WaitResult::kReady ||
        cam_.color.readFrame(&frame) != openni::STATUS_OK || !Camera::ColorFrameToBgr(frame, color)) {
      color->release();
      return;
    }
    // The half period is added on the left because the timestamps are unsigned and a difference
    // could wrap. At 30 frames/s and depth at 100000 us, colour at 90000 is kept (106666) and
    // colour at 66667 is skipped (83333).
    if (frame.getTimestamp() + half_period_us >= depth.getTimestamp()) return;
  }
}

bool Session::LimitReached(const openni::VideoFrameRef& depth) const {
  // Both limits count from the first frame taken, so nothing is reached before there is one.
  if (first_index_ < 0) return false;
  if (options_.frames > 0 && depth.getFrameIndex() - first_index_ >= options_.frames) return true;
  // Compares camera timestamps in microseconds, not host time: 2.5 s ends at the first frame
  // 2500000 us or more after the first one.
  return options_.seconds > 0 && (depth.getTimestamp() - first_timestamp_) >= options_.seconds * 1e6;
}

bool Session::Take(const openni::VideoFrameRef& depth, std::string* error) {
  if (first_index_ < 0) {
    first_index_ = depth.getFrameIndex();
    first_timestamp_ = depth.getTimestamp();
  }
  // With a first index of 17, index 24 is number 7; if the last number was 4, numbers 5 and 6 are
  // counted as dropped.
  const int number = depth.getFrameIndex() - first_index_;
  // Must come before the gap is counted, as a repeated number would take one off dropped_.
  if (number <= last_number_) return true;  // a frame seen before
  // Keeps taken_ + dropped_ equal to last_number_ + 1: the gap is added here and the frame itself
  // is counted once below, unless a writer error ends the session.
  dropped_ += number - last_number_ - 1;
  last_number_ = number;
  Announce(number);
  if (oni_mode_) {  // OpenNI's recorder takes every frame itself
    ++taken_;
    return true;
  }
  FramePair pair;
  pair.stamp = {number, depth.getTimestamp(), HostSeconds()};
  if (!Camera::DepthFrameToMat(depth, &pair.depth) || !ToMillimetres(depth_format_, &pair.depth)) {
    ++dropped_;  // a frame of the wrong size
    return true;
  }
  ReadColorOf(depth, &pair.color);
  // Looked at before each push, so a failed write ends the recording instead of passing for a full
  // queue.
  if (!writer_.error().empty()) {
    *error = writer_.error();
    return false;
  }
  if (writer_.Push(std::move(pair))) {
    ++taken_;
  } else {
    ++dropped_;  // the disk is behind
    ++dropped_by_disk_;
  }
  return true;
}

void Session::Announce(int number) {
  // Tests for the number reached or passed, not for an exact match, because the first frame after
  // the empty-cage phase may itself have been dropped.
  if (mouse_announced_ || options_.empty_frames <= 0 || number < options_.empty_frames) return;
  mouse_announced_ = true;
  if (options_.progress_bar) printf("\n");
  printf("Empty cage recorded: put the mouse in now.\n");
  fflush(stdout);
}

// OpenNI's recorder takes every frame the camera delivers between its start
// and stop on the camera's own threads, not the frames this loop read: the
// file can hold a frame the loop missed, or one that came while the recording
// was being stopped. So the tally is taken from the file, numbered the way
// tracking numbers it.
bool Session::CountOniFrames(std::string* error) {
  std::unique_ptr<Tracking::FrameSource> file = OpenOniSource(options_.oni_path, error);
  if (file == nullptr) return false;
  // A file with frames numbered 0, 1 and 3 gives taken_ 3, last_number_ 3 and dropped_ 3 + 1 - 3 =
  // 1.
  taken_ = file->frame_count();
  last_number_ = file->number(file->frame_count() - 1);
  dropped_ = last_number_ + 1 - taken_;
  return true;
}

int64_t Session::BytesWritten() const {
  if (!oni_mode_) return writer_.bytes_written();
  std::error_code ec;
  const auto size = fs::file_size(options_.oni_path, ec);
  // The size is asked for while the file is still growing, so a failed query counts as 0 bytes and
  // does not throw.
  return ec ? 0 : static_cast<int64_t>(size);
}

void Session::ShowProgress(bool final) {
  last_shown_ = Clock::now();
  const double seconds = Since(start_);
  // The average since the start of the session, not the current rate.
  const double mb_per_s = seconds > 0 ? BytesWritten() / 1e6 / seconds : 0;
  // In folder mode these are the frames the writer has written, which can trail those accepted
  // into its queue.
  const long long written = oni_mode_ ? taken_ : writer_.frames_written();
  // The carriage return redraws the line in place, and the spaces at its end cover what a longer
  // line left behind. The final call ends the line with a newline.
  printf("%s%lld frames written, %lld dropped, %.1f MB/s to disk, %.0f s%s", options_.progress_bar ? "\r" : "",
         written, static_cast<long long>(dropped_), mb_per_s, seconds,
         options_.progress_bar && !final ? "   " : "\n");
  fflush(stdout);
}

bool Session::Finish(const std::string& status, std::string* error) {
  // OpenNI's recorder must not be destroyed while a camera thread hands it a
  // frame (the two lock each other out for good), so the streams stop first.
  if (oni_mode_) oni_.stop();
  cam_.depth.stop();
  cam_.color.stop();
  if (oni_mode_) {
    // The recorder lets go of the file before CountOniFrames opens it for reading.
    oni_.destroy();
    std::string count_error;
    if (!CountOniFrames(&count_error)) {
      *error = count_error;
      // The JSON then keeps the loop's own tally. A failure to write it lands in count_error and
      // is not reported, so *error still says why the count failed.
      WriteJson(options_.oni_path + ".json", Info("failed"), &count_error);
      return false;
    }
    return WriteJson(options_.oni_path + ".json", Info(status), error);
  }
  // Comes before Info, so the JSON holds the final counts and says "failed" if the writer could
  // not finish.
  const bool written = writer_.Finish(error);
  std::string json_error;
  // WriteJson stands first in the condition so that it runs even when the writer failed; its own
  // error is reported only if the writer's part went well.
  if (!WriteJson(options_.output_dir + "/" + kRecordingInfoFile, Info(written ? status : "failed"), &json_error) &&
      written) {
    *error = json_error;
    return false;
  }
  return written;
}

// Reads the camera and stream modes, so it must be called while the device is open and the streams
// exist; Finish stops the streams but leaves both in place. last_frame is -1 if no frame was
// taken.
nlohmann::json Session::Info(const std::string& status) const {
  const double seconds = Since(start_);
  nlohmann::json info = {{"status", status},
                         {"camera", CameraJson(cam_.device)},
                         {"depth", StreamJson(cam_.depth)},
                         {"color", StreamJson(cam_.color)},
                         {"frames_written", oni_mode_ ? taken_ : writer_.frames_written()},
                         {"frames_dropped", dropped_},
                         {"frames_dropped_disk_behind", dropped_by_disk_},
                         {"last_frame", last_number_},
                         {"empty_cage_frames", options_.empty_frames},
                         {"started_at_unix_s", started_at_},
                         {"seconds", seconds},
                         {"bytes_written", BytesWritten()},
                         {"mb_per_s", seconds > 0 ? BytesWritten() / 1e6 / seconds : 0}};
  // An .oni recording is a single file, while a folder is described by its name patterns and the
  // timestamps file.
  if (oni_mode_) {
    info["file"] = options_.oni_path;
  } else {
    info["files"] = {{"depth", Config()->top_depth_fname_fmt},
                     {"color", Config()->top_color_fname_fmt},
                     {"timestamps", kTimestampsFile}};
  }
  return info;
}

}  // namespace Rec
