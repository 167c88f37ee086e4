// The replay camera as an OpenNI2 driver plugin. OpenNI loads it from the
// OpenNI2/Drivers folder beside the libOpenNI2.so.0 the program loaded. When a
// capture directory is configured it offers one device with a depth and a
// colour sensor; every started stream has a thread that serves the numbered
// files on a common clock, so depth and colour of one number arrive together.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The driver macros allocate through these; OpenNI's own allocator header is not
// shipped with the development package.
#define XN_NEW(type, ...) new type(__VA_ARGS__)
#define XN_DELETE(p) delete (p)
#include <Driver/OniDriverAPI.h>
#include <opencv2/imgcodecs.hpp>

#include "replay_frames.h"
#include "replay_settings.h"

namespace Replay {
namespace {

using Clock = std::chrono::steady_clock;

// Field of view of the 640 x 480 depth camera the pose estimator assumes
// (focal lengths 583.28 and 579.41 pixels).
constexpr float kHorizontalFov = 1.00359f;  // 2 atan(320 / 583.28)
constexpr float kVerticalFov = 0.78540f;    // 2 atan(240 / 579.41)
constexpr int kMaxDepthMm = 10000;

// OpenNI accepts a stream's frames only once start() has returned, so a
// stream's first frame comes at least this long after its start.
constexpr std::chrono::milliseconds kStartLead(30);

const char* StreamName(OniSensorType type) { return type == ONI_SENSOR_DEPTH ? "depth" : "color"; }

template <typename T>
OniStatus GetValue(const T& value, void* data, int* size) {
  if (*size != static_cast<int>(sizeof(T))) return ONI_STATUS_BAD_PARAMETER;
  std::memcpy(data, &value, sizeof(T));
  return ONI_STATUS_OK;
}

template <typename T>
bool ReadValue(const void* data, int size, T* value) {
  if (size != static_cast<int>(sizeof(T))) return false;
  std::memcpy(value, data, sizeof(T));
  return true;
}

class ReplayStream;

// Every stream whose thread runs. Programs leave the camera running until the
// process exits; this object's destructor runs at exit before OpenNI's own
// objects go (the plugin is loaded after libOpenNI2) and before OpenCV's image
// decoders go (see RunningStreamsAtExit), and stops the threads so no frame
// is decoded by a torn-down OpenCV or raised into a torn-down runtime.
class RunningStreams {
 public:
  ~RunningStreams();
  void Add(ReplayStream* stream) {
    std::lock_guard<std::mutex> lock(mutex_);
    streams_.insert(stream);
  }
  void Remove(ReplayStream* stream) {
    std::lock_guard<std::mutex> lock(mutex_);
    streams_.erase(stream);
  }

 private:
  std::mutex mutex_;
  std::set<ReplayStream*> streams_;
};

// The streams, made on the first start, just after OpenCV's image decoders
// are set up: objects made later are destroyed earlier at exit, so the
// threads stop before the decoders they use are gone. (Made at load, before
// the first frame set the decoders up, it went after them, and a thread
// decoding during exit() crashed.)
RunningStreams& RunningStreamsAtExit() {
  static const bool decoders_ready = cv::haveImageWriter(".png");  // any lookup sets them up; this one opens no file
  static RunningStreams streams;
  (void)decoders_ready;
  return streams;
}

class ReplayDevice : public oni::driver::DeviceBase {
 public:
  ReplayDevice(const Settings& settings, int frame_count, oni::driver::DriverServices* services);

  OniStatus getSensorInfoList(OniSensorInfo** sensors, int* count) override {
    *sensors = sensors_.data();
    *count = static_cast<int>(sensors_.size());
    return ONI_STATUS_OK;
  }
  oni::driver::StreamBase* createStream(OniSensorType type) override;
  void destroyStream(oni::driver::StreamBase* stream) override;

  OniStatus setProperty(int id, const void* data, int size) override;
  OniStatus getProperty(int id, void* data, int* size) override;
  OniBool isPropertySupported(int id) override { return id == ONI_DEVICE_PROPERTY_IMAGE_REGISTRATION; }
  OniBool isImageRegistrationModeSupported(OniImageRegistrationMode mode) override {
    if (mode == ONI_IMAGE_REGISTRATION_OFF) return TRUE;
    return mode == ONI_IMAGE_REGISTRATION_DEPTH_TO_COLOR && !settings_.faults.registration_unsupported &&
           !settings_.faults.no_color_sensor;
  }

  const Settings& settings() const { return settings_; }
  int frame_count() const { return frame_count_; }
  oni::driver::DriverServices& services() { return *services_; }

  // The moment of frame slot 0, shared by all streams: kStartLead after the
  // first stream starts (at now).
  Clock::time_point Epoch(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!epoch_set_) {
      epoch_ = now + kStartLead;
      epoch_set_ = true;
    }
    return epoch_;
  }

 private:
  const Settings settings_;
  const int frame_count_;
  oni::driver::DriverServices* services_;
  OniVideoMode depth_mode_;
  OniVideoMode color_mode_;
  std::vector<OniSensorInfo> sensors_;
  OniImageRegistrationMode registration_ = ONI_IMAGE_REGISTRATION_OFF;
  std::mutex mutex_;
  bool epoch_set_ = false;
  Clock::time_point epoch_;
};

class ReplayStream : public oni::driver::StreamBase {
 public:
  ReplayStream(ReplayDevice* device, OniSensorType type, const OniVideoMode& mode)
      : device_(device), type_(type), mode_(mode) {}
  ~ReplayStream() override { stop(); }

  OniStatus start() override;
  void stop() override;

  OniStatus setProperty(int id, const void* data, int size) override;
  OniStatus getProperty(int id, void* data, int* size) override;
  OniBool isPropertySupported(int id) override;

 private:
  int BytesPerPixel() const {
    if (type_ == ONI_SENSOR_DEPTH) return 2;
    return mode_.pixelFormat == ONI_PIXEL_FORMAT_GRAY8 ? 1 : 3;
  }
  bool IsStalled(int delivered) const;
  bool IsDropped(int64_t tick) const;
  // Sleeps until t; false as soon as the stream is asked to stop.
  bool WaitUntil(Clock::time_point t);
  // Serves frames from frame slot first_tick on until the stream stops.
  void Serve(Clock::time_point epoch, int64_t first_tick);

  ReplayDevice* const device_;
  const OniSensorType type_;
  const OniVideoMode mode_;  // the sensor's one mode
  bool mirror_ = false;      // guarded by mutex_

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

RunningStreams::~RunningStreams() {
  std::set<ReplayStream*> streams;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    streams.swap(streams_);
  }
  for (ReplayStream* stream : streams) stream->stop();
}

ReplayDevice::ReplayDevice(const Settings& settings, int frame_count,
                           oni::driver::DriverServices* services)
    : settings_(settings), frame_count_(frame_count), services_(services) {
  depth_mode_ = {static_cast<OniPixelFormat>(settings.depth_format), kWidth, kHeight, settings.fps};
  color_mode_ = {static_cast<OniPixelFormat>(settings.color_format), kWidth, kHeight, settings.fps};
  if (!settings.faults.no_depth_sensor) sensors_.push_back({ONI_SENSOR_DEPTH, 1, &depth_mode_});
  if (!settings.faults.no_color_sensor) sensors_.push_back({ONI_SENSOR_COLOR, 1, &color_mode_});
}

oni::driver::StreamBase* ReplayDevice::createStream(OniSensorType type) {
  const Faults& faults = settings_.faults;
  const bool depth = type == ONI_SENSOR_DEPTH;
  if ((!depth && type != ONI_SENSOR_COLOR) || (depth && faults.no_depth_sensor) ||
      (!depth && faults.no_color_sensor)) {
    services_->errorLoggerAppend("replay camera: no sensor of type %d", static_cast<int>(type));
    return nullptr;
  }
  if (depth ? faults.depth_create_fails : faults.color_create_fails) {
    services_->errorLoggerAppend("replay camera: %s stream creation refused (fault %s_create_fails)",
                                 StreamName(type), StreamName(type));
    return nullptr;
  }
  return new ReplayStream(this, type, depth ? depth_mode_ : color_mode_);
}

void ReplayDevice::destroyStream(oni::driver::StreamBase* stream) { delete stream; }

OniStatus ReplayDevice::setProperty(int id, const void* data, int size) {
  if (id != ONI_DEVICE_PROPERTY_IMAGE_REGISTRATION) return ONI_STATUS_NOT_SUPPORTED;
  OniImageRegistrationMode mode;
  if (!ReadValue(data, size, &mode)) return ONI_STATUS_BAD_PARAMETER;
  if (!isImageRegistrationModeSupported(mode)) {
    services_->errorLoggerAppend("replay camera: image registration mode %d not supported", static_cast<int>(mode));
    return ONI_STATUS_NOT_SUPPORTED;
  }
  if (mode != ONI_IMAGE_REGISTRATION_OFF && settings_.faults.registration_set_fails) {
    services_->errorLoggerAppend("replay camera: image registration refused (fault registration_set_fails)");
    return ONI_STATUS_ERROR;
  }
  // The recording is taken as already registered: the mode changes no pixel.
  std::lock_guard<std::mutex> lock(mutex_);
  registration_ = mode;
  return ONI_STATUS_OK;
}

OniStatus ReplayDevice::getProperty(int id, void* data, int* size) {
  if (id != ONI_DEVICE_PROPERTY_IMAGE_REGISTRATION) return ONI_STATUS_NOT_SUPPORTED;
  std::lock_guard<std::mutex> lock(mutex_);
  return GetValue(registration_, data, size);
}

OniStatus ReplayStream::start() {
  const Faults& faults = device_->settings().faults;
  if (type_ == ONI_SENSOR_DEPTH ? faults.depth_start_fails : faults.color_start_fails) {
    device_->services().errorLoggerAppend("replay camera: %s stream start refused (fault %s_start_fails)",
                                          StreamName(type_), StreamName(type_));
    return ONI_STATUS_ERROR;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable()) return ONI_STATUS_OK;
  const Clock::time_point now = Clock::now();
  const Clock::time_point epoch = device_->Epoch(now);
  const std::chrono::duration<double> period(1.0 / device_->settings().fps);
  // The first slot that begins kStartLead from now or later (slot 0 for the
  // first stream).
  const int64_t first_tick =
      std::max<int64_t>(0, static_cast<int64_t>(std::ceil((now + kStartLead - epoch) / period)));
  stopping_ = false;
  thread_ = std::thread(&ReplayStream::Serve, this, epoch, first_tick);
  RunningStreamsAtExit().Add(this);
  return ONI_STATUS_OK;
}

void ReplayStream::stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    thread.swap(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) thread.join();
  RunningStreamsAtExit().Remove(this);
}

bool ReplayStream::WaitUntil(Clock::time_point t) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait_until(lock, t, [this] { return stopping_; });
  return !stopping_;
}

// A camera that loses frames on its link: the slot passes without a frame,
// on both streams alike, so the reader sees a gap in the frame index.
bool ReplayStream::IsDropped(int64_t tick) const {
  const int every = device_->settings().drop_every;
  return every > 0 && (tick + 1) % every == 0;
}

bool ReplayStream::IsStalled(int delivered) const {
  const Settings& settings = device_->settings();
  const StreamKind kind = type_ == ONI_SENSOR_DEPTH ? StreamKind::kDepth : StreamKind::kColor;
  return settings.stall == kind && delivered == settings.stall_after;
}

void ReplayStream::Serve(Clock::time_point epoch, int64_t first_tick) {
  const Settings& settings = device_->settings();
  const std::chrono::duration<double> period(1.0 / settings.fps);
  auto slot_time = [&](int64_t tick) {
    return epoch + std::chrono::duration_cast<Clock::duration>(period * static_cast<double>(tick));
  };
  // The slot under way now. Serving never goes back behind it: a stream that
  // falls behind skips slots, as a real camera drops frames, and both streams
  // stay on the same file numbers.
  auto current_slot = [&] {
    return static_cast<int64_t>(std::floor((Clock::now() - epoch) / period));
  };

  int64_t tick = first_tick;
  int delivered = 0;
  int loaded_number = -1;
  bool loaded_mirror = false;
  std::vector<uint8_t> pixels;
  while (true) {
    if (IsStalled(delivered)) {
      ++delivered;  // stall once
      const auto stall = settings.stall_ms == 0 ? Clock::time_point::max()
                                                : Clock::now() + std::chrono::milliseconds(settings.stall_ms);
      if (!WaitUntil(stall)) return;
      tick = std::max(tick, current_slot());
    }
    const int number = FrameNumberAt(tick, device_->frame_count(), settings.at_end);
    bool mirror;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      mirror = mirror_;
    }
    if (number != loaded_number || mirror != loaded_mirror) {
      std::string error;
      const bool ok = type_ == ONI_SENSOR_DEPTH
                          ? LoadDepth(FramePath(settings.dir, settings.depth_pattern, number),
                                      mode_.pixelFormat, mirror, &pixels, &error)
                          : LoadColor(FramePath(settings.dir, settings.color_pattern, number),
                                      mode_.pixelFormat, mirror, &pixels, &error);
      if (!ok) {
        std::fprintf(stderr, "replay camera: %s; the %s stream stops\n", error.c_str(), StreamName(type_));
        WaitUntil(Clock::time_point::max());
        return;
      }
      loaded_number = number;
      loaded_mirror = mirror;
    }
    if (!WaitUntil(slot_time(tick))) return;

    const bool dropped = IsDropped(tick);
    OniFrame* frame = dropped ? nullptr : getServices().acquireFrame();
    if (frame != nullptr) {
      if (frame->dataSize >= static_cast<int>(pixels.size())) {
        std::memcpy(frame->data, pixels.data(), pixels.size());
        frame->dataSize = static_cast<int>(pixels.size());
        frame->sensorType = type_;
        frame->frameIndex = static_cast<int>(tick);
        frame->timestamp = static_cast<uint64_t>(std::llround(tick * 1e6 / settings.fps));
        frame->videoMode = mode_;
        frame->width = mode_.resolutionX;
        frame->height = mode_.resolutionY;
        frame->croppingEnabled = FALSE;
        frame->cropOriginX = 0;
        frame->cropOriginY = 0;
        frame->stride = mode_.resolutionX * BytesPerPixel();
        raiseNewFrame(frame);
      }
      getServices().releaseFrame(frame);
    }
    if (!dropped) ++delivered;  // a lost frame does not bring a stall nearer
    tick = std::max(tick + 1, current_slot());
  }
}

OniStatus ReplayStream::setProperty(int id, const void* data, int size) {
  switch (id) {
    case ONI_STREAM_PROPERTY_VIDEO_MODE: {
      OniVideoMode mode;
      if (!ReadValue(data, size, &mode)) return ONI_STATUS_BAD_PARAMETER;
      const bool same = mode.pixelFormat == mode_.pixelFormat && mode.resolutionX == mode_.resolutionX &&
                        mode.resolutionY == mode_.resolutionY && mode.fps == mode_.fps;
      if (same) return ONI_STATUS_OK;
      device_->services().errorLoggerAppend("replay camera: unsupported %s mode %d x %d, format %d, %d fps",
                                            StreamName(type_), mode.resolutionX, mode.resolutionY,
                                            static_cast<int>(mode.pixelFormat), mode.fps);
      return ONI_STATUS_NOT_SUPPORTED;
    }
    case ONI_STREAM_PROPERTY_MIRRORING: {
      OniBool mirror;
      if (!ReadValue(data, size, &mirror)) return ONI_STATUS_BAD_PARAMETER;
      std::lock_guard<std::mutex> lock(mutex_);
      mirror_ = mirror != FALSE;
      return ONI_STATUS_OK;
    }
    case ONI_STREAM_PROPERTY_CROPPING: {
      OniCropping cropping;
      if (!ReadValue(data, size, &cropping)) return ONI_STATUS_BAD_PARAMETER;
      return cropping.enabled ? ONI_STATUS_NOT_SUPPORTED : ONI_STATUS_OK;
    }
    default:
      return ONI_STATUS_NOT_SUPPORTED;
  }
}

OniStatus ReplayStream::getProperty(int id, void* data, int* size) {
  const bool depth = type_ == ONI_SENSOR_DEPTH;
  switch (id) {
    case ONI_STREAM_PROPERTY_VIDEO_MODE:
      return GetValue(mode_, data, size);
    case ONI_STREAM_PROPERTY_HORIZONTAL_FOV:
      return GetValue(kHorizontalFov, data, size);
    case ONI_STREAM_PROPERTY_VERTICAL_FOV:
      return GetValue(kVerticalFov, data, size);
    case ONI_STREAM_PROPERTY_STRIDE:
      return GetValue(mode_.resolutionX * BytesPerPixel(), data, size);
    case ONI_STREAM_PROPERTY_MIRRORING: {
      std::lock_guard<std::mutex> lock(mutex_);
      return GetValue<OniBool>(mirror_ ? TRUE : FALSE, data, size);
    }
    case ONI_STREAM_PROPERTY_CROPPING:
      return GetValue(OniCropping{FALSE, 0, 0, mode_.resolutionX, mode_.resolutionY}, data, size);
    case ONI_STREAM_PROPERTY_MAX_VALUE:
      if (!depth) return ONI_STATUS_NOT_SUPPORTED;
      return GetValue(mode_.pixelFormat == ONI_PIXEL_FORMAT_DEPTH_100_UM ? 10 * kMaxDepthMm : kMaxDepthMm, data,
                      size);
    case ONI_STREAM_PROPERTY_MIN_VALUE:
      if (!depth) return ONI_STATUS_NOT_SUPPORTED;
      return GetValue(0, data, size);
    default:
      return ONI_STATUS_NOT_SUPPORTED;
  }
}

OniBool ReplayStream::isPropertySupported(int id) {
  switch (id) {
    case ONI_STREAM_PROPERTY_VIDEO_MODE:
    case ONI_STREAM_PROPERTY_HORIZONTAL_FOV:
    case ONI_STREAM_PROPERTY_VERTICAL_FOV:
    case ONI_STREAM_PROPERTY_STRIDE:
    case ONI_STREAM_PROPERTY_MIRRORING:
    case ONI_STREAM_PROPERTY_CROPPING:
      return TRUE;
    case ONI_STREAM_PROPERTY_MAX_VALUE:
    case ONI_STREAM_PROPERTY_MIN_VALUE:
      return type_ == ONI_SENSOR_DEPTH;
    default:
      return FALSE;
  }
}

class ReplayDriver : public oni::driver::DriverBase {
 public:
  explicit ReplayDriver(OniDriverServices* services) : DriverBase(services) {}

  OniStatus initialize(oni::driver::DeviceConnectedCallback connected,
                       oni::driver::DeviceDisconnectedCallback disconnected,
                       oni::driver::DeviceStateChangedCallback state_changed, void* cookie) override {
    OniStatus status = DriverBase::initialize(connected, disconnected, state_changed, cookie);
    if (status != ONI_STATUS_OK) return status;
    settings_ok_ = ReadSettings([](const char* name) { return std::getenv(name); }, &settings_, &settings_error_);
    // Without a directory there is nothing to replay: no device, so a real
    // camera (or "no devices found") behaves as before. A broken setting still
    // offers the device, so that opening it names the fault.
    if (settings_ok_ && settings_.dir.empty()) return ONI_STATUS_OK;
    std::memset(&info_, 0, sizeof(info_));
    std::snprintf(info_.uri, sizeof(info_.uri), "replay:%s", settings_.dir.c_str());
    std::snprintf(info_.vendor, sizeof(info_.vendor), "Mouse Pose");
    std::snprintf(info_.name, sizeof(info_.name), "Capture replay");
    deviceConnected(&info_);
    return ONI_STATUS_OK;
  }

  oni::driver::DeviceBase* deviceOpen(const char* uri, const char* /*mode*/) override {
    if (uri == nullptr || std::strcmp(uri, info_.uri) != 0) {
      getServices().errorLoggerAppend("replay camera: unknown device %s", uri != nullptr ? uri : "(null)");
      return nullptr;
    }
    if (!settings_ok_) {
      getServices().errorLoggerAppend("replay camera: %s", settings_error_.c_str());
      return nullptr;
    }
    if (settings_.faults.open_fails) {
      getServices().errorLoggerAppend("replay camera: device open refused (fault open_fails)");
      return nullptr;
    }
    const bool with_color = !settings_.faults.no_color_sensor;
    const int frame_count = CountFrames(settings_, with_color);
    if (frame_count == 0) {
      std::string needed = FramePath(settings_.dir, settings_.depth_pattern, 0);
      if (with_color) needed += " and " + FramePath(settings_.dir, settings_.color_pattern, 0);
      getServices().errorLoggerAppend("replay camera: no frame 0 to replay, needs %s", needed.c_str());
      return nullptr;
    }
    ReplayDevice* device = new ReplayDevice(settings_, frame_count, &getServices());
    devices_.insert(device);
    return device;
  }

  void deviceClose(oni::driver::DeviceBase* device) override {
    devices_.erase(device);
    delete device;
  }

  void shutdown() override {
    for (oni::driver::DeviceBase* device : devices_) delete device;
    devices_.clear();
  }

 private:
  Settings settings_;
  bool settings_ok_ = false;
  std::string settings_error_;
  OniDeviceInfo info_{};
  std::set<oni::driver::DeviceBase*> devices_;
};

}  // namespace
}  // namespace Replay

ONI_EXPORT_DRIVER(Replay::ReplayDriver)
