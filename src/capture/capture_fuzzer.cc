// libFuzzer target for reading a recording from disk: listing a directory of
// numbered frame files (the file-name patterns and the names are the input)
// and reading a frame (its file's bytes are the input), as batch tracking
// does, plus the name helpers of the capture listing.
//
// Input: lines up to the first NUL byte, the rest the bytes of an image file.
// Line 1 is the depth file-name pattern, line 2 the colour one, each later
// line a file name created (empty) in a fresh directory; at most 64 names,
// none holding '/' or being "." or "..". When the listing succeeds, frame 0's
// depth and colour files get the image bytes and are read. The image bytes
// are also read as a recording's timestamps.csv and as its recording.json.
//
// Checks, besides what the sanitizers catch: a listing that succeeds has
// frames 0 .. n-1 whose depth files exist; a frame read either succeeds with
// a 640 x 480 image of the expected type or fails with an error naming the
// recording; every failure gives an error; timestamps read have frame numbers
// of 0 or more, a last frame read from recording.json is -1 or more, and a
// failure names the file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "capture/capture_listing.h"
#include "recording/recording_info.h"
#include "recording/timestamps.h"
#include "tracking/recording.h"
#include "util/test_config.h"

namespace {

std::string g_root;
int g_round = 0;

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void CheckNameHelpers(const std::string& pattern, const std::string& name) {
  std::string head, tail;
  if (Tracking::SplitFnamePattern(pattern, &head, &tail)) {
    const int number = Tracking::FrameNumberOf(name, head, tail);
    if (number < -1) __builtin_trap();
    // The capture listing's own helpers, on names that meet what it
    // guarantees before calling them: the name begins with the prefix and
    // holds the extension.
    const std::string prefix = Toolbox::GetFnamePrefix(pattern);
    if (prefix != head) __builtin_trap();
    if (!tail.empty() && name.compare(0, prefix.size(), prefix) == 0 && name.find(tail) != std::string::npos &&
        name.size() >= prefix.size()) {
      Toolbox::GetIdxFromFname(name, prefix, tail);
    }
  }
}

void CheckRecording(const std::vector<std::string>& lines, const std::string& image) {
  const std::string dir = g_root + "/r" + std::to_string(g_round++);
  if (mkdir(dir.c_str(), 0700) != 0) __builtin_trap();
  std::vector<std::string> created;
  for (size_t i = 2; i < lines.size() && created.size() < 64; ++i) {
    const std::string& name = lines[i];
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos || name.size() > 200) {
      continue;
    }
    std::ofstream(dir + "/" + name).flush();
    created.push_back(dir + "/" + name);
  }
  Tracking::Recording recording;
  std::string error;
  if (!recording.Open(dir, lines[0], lines[1], &error)) {
    if (error.empty()) __builtin_trap();
  } else {
    if (recording.frame_count() < 1) __builtin_trap();
    for (int f = 0; f < recording.frame_count(); ++f) {
      if (!Exists(recording.depth_path(f))) __builtin_trap();
    }
    std::ofstream(recording.depth_path(0), std::ios::binary) << image;
    const bool has_color = !recording.color_path(0).empty();
    if (has_color) std::ofstream(recording.color_path(0), std::ios::binary) << image;
    cv::Mat frame;
    const std::string named = "recording " + dir + ": ";
    if (recording.ReadDepth(0, &frame, &error)) {
      if (frame.rows != 480 || frame.cols != 640 || frame.type() != CV_16UC1) __builtin_trap();
    } else if (error.compare(0, named.size(), named) != 0) {
      __builtin_trap();
    }
    error.clear();
    if (recording.ReadColor(0, &frame, &error)) {
      if (!has_color || frame.rows != 480 || frame.cols != 640 || frame.type() != CV_8UC3) __builtin_trap();
    } else if (error.compare(0, named.size(), named) != 0) {
      __builtin_trap();
    }
  }
  for (const std::string& path : created) unlink(path.c_str());
  rmdir(dir.c_str());
}

void CheckTimestamps(const std::string& text) {
  const std::string path = g_root + "/timestamps.csv";
  std::ofstream(path, std::ios::binary) << text;
  std::map<int, uint64_t> device_us;
  std::string error;
  if (Rec::ReadTimestamps(path, &device_us, &error)) {
    if (!device_us.empty() && device_us.begin()->first < 0) __builtin_trap();
  } else if (error.compare(0, path.size(), path) != 0) {
    __builtin_trap();
  }
  unlink(path.c_str());
}

void CheckRecordingInfo(const std::string& text) {
  const std::string path = g_root + "/" + Rec::kRecordingInfoFile;
  std::ofstream(path, std::ios::binary) << text;
  int last_frame = 0;
  std::string error;
  if (Rec::ReadLastFrame(g_root, &last_frame, &error)) {
    if (last_frame < -1) __builtin_trap();
  } else if (error.compare(0, path.size(), path) != 0) {
    __builtin_trap();
  }
  unlink(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = testing_util::MakeTempDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string names = input.substr(0, nul);
  const std::string image = nul == std::string::npos ? std::string() : input.substr(nul + 1);
  std::vector<std::string> lines;
  std::istringstream in(names);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  if (lines.size() < 2) return 0;
  for (size_t i = 2; i < lines.size(); ++i) CheckNameHelpers(lines[0], lines[i]);
  CheckRecording(lines, image);
  CheckTimestamps(image);
  CheckRecordingInfo(image);
  return 0;
}
