#include "recording/oni_source.h"

#include <OpenNI.h>

#include <cstdint>
#include <filesystem>
#include <system_error>

#include <opencv2/imgproc.hpp>

#include "camera/openni_camera.h"

namespace Rec {

namespace {

using Tracking::FrameGap;

// A playback device that serves each frame once it is asked for, and stops at
// the end instead of starting over.
class Playback {
 public:
  ~Playback() {
    depth.destroy();
    color.destroy();
    device.close();
  }
  bool Open(const std::string& path, bool with_color, std::string* error) {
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
    if (with_color && device.hasSensor(openni::SENSOR_COLOR) &&
        (color.create(device, openni::SENSOR_COLOR) != openni::STATUS_OK || color.start() != openni::STATUS_OK)) {
      *error = path + ": the colour stream cannot be played";
      return false;
    }
    frames = control->getNumberOfFrames(depth);
    return true;
  }

  openni::Device device;
  openni::VideoStream depth;
  openni::VideoStream color;
  int frames = 0;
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
    return Scan(error) && playback_.Open(path, true, error);
  }
  bool sequential() const override { return true; }

  bool ReadDepth(int position, cv::Mat* depth, std::string* error) override {
    openni::VideoFrameRef frame;
    if (position != next_ || playback_.depth.readFrame(&frame) != openni::STATUS_OK ||
        !Camera::DepthFrameToMat(frame, depth)) {
      *error = Utility::AddToStr("%s: depth frame %d cannot be read", path_.c_str(), number(position));
      return false;
    }
    ++next_;
    color_.release();
    if (!playback_.color.isValid()) return true;
    // Colour and depth were written in pairs: the colour of this frame is next.
    if (playback_.color.readFrame(&frame) != openni::STATUS_OK || !Camera::ColorFrameToBgr(frame, &color_)) {
      color_.release();
    }
    return true;
  }
  bool ReadColor(int position, cv::Mat* color, std::string* error) override {
    if (position != next_ - 1 || color_.empty()) {
      *error = Utility::AddToStr("%s: no colour frame for depth frame %d", path_.c_str(), number(position));
      return false;
    }
    *color = color_;
    return true;
  }

 private:
  // Frame indices and timestamps of every depth frame, from a pass of its own.
  bool Scan(std::string* error) {
    Playback scan;
    if (!scan.Open(path_, false, error)) return false;
    if (scan.frames <= 0) {
      *error = path_ + ": no depth frames";
      return false;
    }
    std::vector<int> indices;
    std::vector<uint64_t> stamps;
    for (int i = 0; i < scan.frames; ++i) {
      openni::VideoFrameRef frame;
      if (scan.depth.readFrame(&frame) != openni::STATUS_OK) {
        *error = Utility::AddToStr("%s: depth frame %d of %d cannot be read", path_.c_str(), i, scan.frames);
        return false;
      }
      indices.push_back(frame.getFrameIndex());
      stamps.push_back(frame.getTimestamp());
    }
    Number(indices, stamps);
    time_source_ = "oni";
    return true;
  }

  // Numbers from the recorded frame indices when they rise (a dropped frame
  // leaves a gap), else the frames' order.
  void Number(const std::vector<int>& indices, const std::vector<uint64_t>& stamps) {
    bool rising = true;
    for (size_t i = 1; i < indices.size(); ++i) rising = rising && indices[i] > indices[i - 1];
    for (size_t i = 0; i < indices.size(); ++i) {
      const int n = rising ? indices[i] - indices[0] : static_cast<int>(i);
      if (!numbers_.empty() && n > numbers_.back() + 1) gaps_.push_back({numbers_.back() + 1, n - 1});
      numbers_.push_back(n);
      times_.push_back((static_cast<double>(stamps[i]) - static_cast<double>(stamps[0])) * 1e-6);
    }
  }

  std::string path_;
  Playback playback_;
  int next_ = 0;
  cv::Mat color_;
};

}  // namespace

std::unique_ptr<Tracking::FrameSource> OpenOniSource(const std::string& path, std::string* error) {
  auto source = std::make_unique<OniSource>();
  if (!source->Open(path, error)) return nullptr;
  return source;
}

}  // namespace Rec
