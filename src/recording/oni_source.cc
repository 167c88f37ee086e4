#include "recording/oni_source.h"

#include <OpenNI.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <system_error>

#include <opencv2/imgproc.hpp>

#include "camera/openni_camera.h"

namespace Rec {

namespace {

using Tracking::FrameGap;

// A playback device that serves each frame once it is asked for, and stops
// at the end instead of starting over. The player reads the file's records
// in order and, in this mode, one record per request. A stream holds only its
// latest frame, so a request is made once and waited out: asking again while
// the player is still delivering the last request's frame makes it read the
// next record over that frame, and a frame is lost (a busy machine showed it).
class Playback {
 public:
  ~Playback() {
    color.destroy();
    depth.destroy();
    device.close();
  }
  bool Open(const std::string& path, std::string* error) {
    if (device.open(path.c_str()) != openni::STATUS_OK) {
      *error = path + ": cannot be played as an OpenNI2 recording: " + openni::OpenNI::getExtendedError();
      return false;
    }
    openni::PlaybackControl* control = device.getPlaybackControl();
    if (control == nullptr || control->setSpeed(-1) != openni::STATUS_OK ||
        control->setRepeatEnabled(false) != openni::STATUS_OK) {
      *error = path + ": OpenNI2 gives no control over its playback";
      return false;
    }
    if (!device.hasSensor(openni::SENSOR_DEPTH) || depth.create(device, openni::SENSOR_DEPTH) != openni::STATUS_OK ||
        depth.start() != openni::STATUS_OK) {
      *error = path + ": no depth stream";
      return false;
    }
    depth_frames = control->getNumberOfFrames(depth);
    return true;
  }
  // Colour frames are served from the next record on: call it before the first.
  bool StartColor() {
    if (!device.hasSensor(openni::SENSOR_COLOR) || color.create(device, openni::SENSOR_COLOR) != openni::STATUS_OK ||
        color.start() != openni::STATUS_OK) {
      return false;
    }
    color_frames = device.getPlaybackControl()->getNumberOfFrames(color);
    return true;
  }
  // The next frame of either started stream (*stream says which); false when
  // none comes, or when the player passed over a depth frame (the recorder
  // numbers them 1, 2, 3, ...), which would put the frames after it out of
  // step with their times.
  bool Next(openni::VideoFrameRef* frame, openni::VideoStream** stream) {
    openni::VideoStream* streams[2] = {&depth, &color};
    const int count = color.isValid() ? 2 : 1;
    int ready = -1;
    if (openni::OpenNI::waitForAnyStream(streams, count, &ready, kWaitMs) != openni::STATUS_OK) return false;
    *stream = streams[ready];
    if ((*stream)->readFrame(frame) != openni::STATUS_OK) return false;
    if (*stream != &depth) return true;
    const bool in_step = last_depth_index_ < 0 || frame->getFrameIndex() == last_depth_index_ + 1;
    last_depth_index_ = frame->getFrameIndex();
    return in_step;
  }

  openni::Device device;
  openni::VideoStream depth;
  openni::VideoStream color;
  int depth_frames = 0;
  int color_frames = 0;  // as the file's header says; not above zero for a file never closed

 private:
  // How long a request waits before the stream is taken for ended; only a
  // broken file waits for it.
  static constexpr int kWaitMs = 30000;
  int last_depth_index_ = -1;
};

class OniSource : public Tracking::FrameSource {
 public:
  bool Open(const std::string& path, std::string* error) {
    path_ = path;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
      *error = path + ": no such file";
      return false;
    }
    if (openni::OpenNI::initialize() != openni::STATUS_OK) {
      *error = path + ": OpenNI2 cannot be initialised: " + openni::OpenNI::getExtendedError();
      return false;
    }
    return Scan(error) && playback_->Open(path, error);
  }
  bool sequential() const override { return true; }

  // Plays the file again from its first frame.
  bool Restart(std::string* error) override {
    playback_ = std::make_unique<Playback>();
    next_ = 0;
    pending_depth_.clear();
    color_started_ = false;
    color_stamp_ = 0;
    colors_read_ = 0;
    color_.release();
    return playback_->Open(path_, error);
  }

  // Positions must rise; the frames between are read and passed over.
  bool ReadDepth(int position, cv::Mat* depth, std::string* error) override {
    openni::VideoFrameRef frame;
    while (next_ < position && NextDepth(&frame)) ++next_;
    if (position != next_ || !NextDepth(&frame) || !Camera::DepthFrameToMat(frame, depth)) {
      *error = Utility::AddToStr("%s: depth frame %d cannot be read", path_.c_str(), number(position));
      return false;
    }
    ++next_;
    return true;
  }

  // The colour frame of the depth frame's moment: the first one not older
  // than it by half a frame or more. Positions must rise.
  bool ReadColor(int position, cv::Mat* color, std::string* error) override {
    if (!color_started_ && !StartColor(error)) return false;
    const uint64_t stamp = stamps_.at(position);
    const uint64_t wanted = stamp - std::min(stamp, kHalfFrameUs);
    while (color_.empty() || color_stamp_ < wanted) {
      // After the file's last colour frame the player has nothing more to
      // serve: asking would only wait out the timeout.
      if (!color_.empty() && colors_read_ >= playback_->color_frames && playback_->color_frames > 0) break;
      openni::VideoFrameRef frame;
      openni::VideoStream* stream = nullptr;
      if (!playback_->Next(&frame, &stream)) {
        if (!color_.empty()) break;  // the file ends without it: the last colour frame is the nearest
        *error = Utility::AddToStr("%s: no colour frame for depth frame %d", path_.c_str(), number(position));
        return false;
      }
      if (stream == &playback_->depth) {
        pending_depth_.push_back(frame);  // the next positions'
      } else if (!TakeColor(frame)) {
        *error = Utility::AddToStr("%s: colour frame for depth frame %d is not RGB888", path_.c_str(),
                                   number(position));
        return false;
      }
    }
    *color = color_.clone();
    return true;
  }

 private:
  // Plays the file again with colour from its first record (so that every
  // colour frame is counted), up to where it was.
  bool StartColor(std::string* error) {
    const int at = next_;
    if (!Restart(error)) return false;
    if (!playback_->StartColor()) {
      *error = path_ + ": no colour stream";
      return false;
    }
    color_started_ = true;
    openni::VideoFrameRef passed;
    while (next_ < at && NextDepth(&passed)) ++next_;
    if (next_ == at) return true;
    *error = path_ + ": cannot be played again";
    return false;
  }

  bool NextDepth(openni::VideoFrameRef* depth) {
    if (!pending_depth_.empty()) {
      *depth = pending_depth_.front();
      pending_depth_.pop_front();
      return true;
    }
    for (;;) {
      openni::VideoStream* stream = nullptr;
      if (!playback_->Next(depth, &stream)) return false;
      if (stream == &playback_->depth) return true;
      TakeColor(*depth);
    }
  }
  bool TakeColor(const openni::VideoFrameRef& frame) {
    ++colors_read_;
    color_stamp_ = frame.getTimestamp();
    return Camera::ColorFrameToBgr(frame, &color_);
  }

  // The timestamps of every depth frame, from a pass of its own.
  bool Scan(std::string* error) {
    Playback scan;
    if (!scan.Open(path_, error)) return false;
    if (scan.depth_frames <= 0) {
      *error = path_ + ": no depth frames";
      return false;
    }
    std::vector<uint64_t> stamps;
    for (int i = 0; i < scan.depth_frames; ++i) {
      openni::VideoFrameRef frame;
      openni::VideoStream* stream = nullptr;
      if (!scan.Next(&frame, &stream)) {
        // A recorder stopped while a frame was on its way can count a frame
        // it never wrote: the file ends there.
        if (i > 0 && i + 1 == scan.depth_frames) break;
        *error = Utility::AddToStr("%s: depth frame %d of %d cannot be read", path_.c_str(), i, scan.depth_frames);
        return false;
      }
      stamps.push_back(frame.getTimestamp());
    }
    Number(stamps, scan.depth.getVideoMode().getFps());
    stamps_ = stamps;
    time_source_ = "oni";
    return true;
  }

  // OpenNI's recorder numbers the frames it got 1, 2, 3, ...: a frame the
  // camera dropped shows only in the timestamps. So frames are numbered by
  // their time at the stream's frame rate, unless that does not rise (no rate,
  // a clock that jumps back), when they are numbered in order.
  void Number(const std::vector<uint64_t>& stamps, int fps) {
    for (size_t i = 0; i < stamps.size(); ++i) {
      const double seconds = (static_cast<double>(stamps[i]) - static_cast<double>(stamps[0])) * 1e-6;
      numbers_.push_back(static_cast<int>(std::llround(seconds * fps)));
      times_.push_back(seconds);
    }
    bool rising = fps > 0;
    for (size_t i = 1; i < numbers_.size() && rising; ++i) rising = numbers_[i] > numbers_[i - 1];
    for (size_t i = 0; i < numbers_.size(); ++i) {
      if (!rising) numbers_[i] = static_cast<int>(i);
      if (i > 0 && numbers_[i] > numbers_[i - 1] + 1) gaps_.push_back({numbers_[i - 1] + 1, numbers_[i] - 1});
    }
  }

  // Half the frame period of a 30 fps camera: colour within it counts as simultaneous.
  static constexpr uint64_t kHalfFrameUs = 16000;

  std::string path_;
  std::vector<uint64_t> stamps_;
  std::unique_ptr<Playback> playback_ = std::make_unique<Playback>();
  int next_ = 0;
  std::deque<openni::VideoFrameRef> pending_depth_;  // read while looking for a colour frame
  bool color_started_ = false;
  uint64_t color_stamp_ = 0;
  int colors_read_ = 0;  // colour frames served by this playback
  cv::Mat color_;
};

}  // namespace

std::unique_ptr<Tracking::FrameSource> OpenOniSource(const std::string& path, std::string* error) {
  auto source = std::make_unique<OniSource>();
  if (!source->Open(path, error)) return nullptr;
  return source;
}

}  // namespace Rec
