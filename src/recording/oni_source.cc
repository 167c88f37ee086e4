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
// latest frame, and OpenNI2 asks again while it waits when its wake-up signal
// is stale: on a busy machine the player then reads the next record over a
// frame not yet taken, and that frame is lost. The recorder numbers frames
// 1, 2, 3, ..., so a loss shows in the frame index, and OniSource plays the
// file again to find the frame.
class Playback {
 public:
  // The system's player crashes on its reading thread when the order is
  // wrong: mid-file the streams must go before the device (the other way
  // round, it crashed at once); once the file has been played to its end, the
  // device must go first (the other way round, about one close in 200). Right
  // after the last depth frame the header counts, the player is in neither
  // state for sure (records of the other stream may follow, and a stale
  // request may be reading them), and either order crashed there now and
  // then: so the rest of the file is played out first.
  ~Playback() {
    if (!ended_ && depth_frames > 0 && depth_read_ >= depth_frames) PlayToEnd();
    if (ended_) {
      device.close();
      color.destroy();
      depth.destroy();
    } else {
      color.destroy();
      depth.destroy();
      device.close();
    }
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
  // none comes within wait_ms.
  bool Next(openni::VideoFrameRef* frame, openni::VideoStream** stream, int wait_ms = kWaitMs) {
    openni::VideoStream* streams[2] = {&depth, &color};
    const int count = color.isValid() ? 2 : 1;
    int ready = -1;
    if (openni::OpenNI::waitForAnyStream(streams, count, &ready, wait_ms) != openni::STATUS_OK) {
      ended_ = true;  // nothing more comes: the player is at the file's end
      return false;
    }
    *stream = streams[ready];
    if ((*stream)->readFrame(frame) != openni::STATUS_OK) return false;
    if (*stream == &depth) ++depth_read_;
    return true;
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
  // How long the wait for a frame after the last one lasts before the file
  // counts as played to its end (the player answers a request at once).
  static constexpr int kEndWaitMs = 2000;

  // Takes whatever frames are left until a wait finds none, which marks the
  // file's end (a frame that cannot be read stops it short of that).
  void PlayToEnd() {
    openni::VideoFrameRef frame;
    openni::VideoStream* stream = nullptr;
    while (Next(&frame, &stream, kEndWaitMs)) {
    }
  }

  int depth_read_ = 0;
  bool ended_ = false;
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
    // Frames held from the old playback are released while their device is
    // still open; only then is it closed.
    pending_depth_.clear();
    playback_.reset();
    playback_ = std::make_unique<Playback>();
    next_ = 0;
    color_started_ = false;
    color_stamp_ = 0;
    colors_read_ = 0;
    color_.release();
    return playback_->Open(path_, error);
  }

  // Positions must rise; the frames between are read and passed over. A frame
  // the player lost (see Playback) is found by playing the file again.
  bool ReadDepth(int position, cv::Mat* depth, std::string* error) override {
    for (int play = 0; play < kPlays; ++play) {
      if (play > 0 && !Restart(error)) return false;
      openni::VideoFrameRef frame;
      if (!NextDepthFrom(position, &frame)) break;
      if (Position(frame) != position) continue;
      if (!Camera::DepthFrameToMat(frame, depth)) break;
      next_ = position + 1;
      return true;
    }
    *error = Utility::AddToStr("%s: depth frame %d cannot be read", path_.c_str(), number(position));
    return false;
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
    next_ = at;
    if (at == 0) return true;
    openni::VideoFrameRef passed;
    if (!NextDepthFrom(at - 1, &passed)) {
      *error = path_ + ": cannot be played again";
      return false;
    }
    // Frame at - 1 itself was lost this time: what came instead is still to be read.
    if (Position(passed) >= at) pending_depth_.push_front(passed);
    return true;
  }

  // The first depth frame at or after `position`; false when the file ends first.
  bool NextDepthFrom(int position, openni::VideoFrameRef* frame) {
    while (NextDepth(frame)) {
      if (Position(*frame) >= position) return true;
    }
    return false;
  }
  int Position(const openni::VideoFrameRef& depth) const { return depth.getFrameIndex() - first_index_; }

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

  // The timestamps of every depth frame, from a pass of its own, played again
  // when the player lost a frame on the way.
  bool Scan(std::string* error) {
    std::vector<uint64_t> stamps;
    int fps = 0;
    bool whole = false;
    for (int play = 0; play < kPlays && !whole; ++play) {
      if (!ScanOnce(&stamps, &fps, &whole, error)) return false;
    }
    if (!whole) {
      *error = Utility::AddToStr("%s: depth frame %d is lost whenever the file is played", path_.c_str(),
                                 static_cast<int>(stamps.size()));
      return false;
    }
    Number(stamps, fps);
    stamps_ = stamps;
    time_source_ = "oni";
    return true;
  }
  // One pass; *whole is false when a frame index was passed over.
  bool ScanOnce(std::vector<uint64_t>* stamps, int* fps, bool* whole, std::string* error) {
    Playback scan;
    if (!scan.Open(path_, error)) return false;
    if (scan.depth_frames <= 0) {
      *error = path_ + ": no depth frames";
      return false;
    }
    *fps = scan.depth.getVideoMode().getFps();
    stamps->clear();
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
      if (i == 0) first_index_ = frame.getFrameIndex();
      if (frame.getFrameIndex() != first_index_ + i) {
        *whole = false;
        return true;
      }
      stamps->push_back(frame.getTimestamp());
    }
    *whole = true;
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
  // How often the file is played to find a frame the player lost before the
  // frame is reported unreadable.
  static constexpr int kPlays = 4;

  std::string path_;
  std::vector<uint64_t> stamps_;
  std::unique_ptr<Playback> playback_ = std::make_unique<Playback>();
  int first_index_ = 0;  // the file's first depth frame index: position 0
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
