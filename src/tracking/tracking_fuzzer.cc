// libFuzzer target for what `track` reads besides the frames: a background
// image given with --background, and the state an interrupted run left for
// --resume (state.json, background.png, rows.bin in <output>/.track_state).
//
// Input: the first byte picks the reader. Odd: the rest is the background
// image file. Even: the rest is state.json, background.png and rows.bin in
// that order, separated by kSeparator; a part that is absent leaves its file
// missing.
//
// Checks, besides what the sanitizers catch: a background read is 640 x 480
// CV_16UC1, a failure names the file; a state read has such a background and
// rows whose flags are true bools (reading them is where UBSan would stop),
// and a failure gives an error.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tracking/recording.h"
#include "tracking/track_state.h"
#include "util/test_config.h"

namespace {

constexpr char kSeparator[] = "\n--part--\n";
const char* const kNames[] = {"state.json", "background.png", "rows.bin"};  // the files the input holds, in order

std::string g_root;

// What the fuzzed state must match: a run's description of the same shape as
// the tracker's, small enough for the fuzzer to reproduce.
const nlohmann::json& Description() {
  static const nlohmann::json description = {{"recording", "/r"}, {"fps", 30}, {"split_ends", true}};
  return description;
}

std::vector<std::string> SplitInput(const std::string& input) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t end = input.find(kSeparator, start);
    parts.push_back(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + sizeof(kSeparator) - 1;
  }
}

bool IsBackground(const cv::Mat& image) {
  return image.rows == Tracking::kFrameRows && image.cols == Tracking::kFrameCols && image.type() == CV_16UC1;
}

void CheckBackground(const std::string& bytes) {
  const std::string path = g_root + "/bkg.png";
  std::ofstream(path, std::ios::binary) << bytes;
  cv::Mat image;
  std::string error;
  if (Tracking::ReadBackgroundImage(path, &image, &error)) {
    if (!IsBackground(image)) __builtin_trap();
  } else if (error.find(path) == std::string::npos) {
    __builtin_trap();
  }
  unlink(path.c_str());
}

void CheckState(const std::string& input) {
  const std::string out = g_root + "/out";
  const std::string dir = Tracking::TrackStateDir(out);  // kept from one input to the next
  const std::vector<std::string> parts = SplitInput(input);
  for (size_t i = 0; i < parts.size() && i < 3; ++i) {
    std::ofstream(dir + "/" + kNames[i], std::ios::binary) << parts[i];
  }
  std::vector<Tracking::StateRow> rows;
  cv::Mat background;
  std::string error;
  if (Tracking::ReadTrackState(out, Description(), &rows, &background, &error)) {
    if (!IsBackground(background)) __builtin_trap();
    int set = 0;
    for (const Tracking::StateRow& row : rows) {
      set += row.tracked.has_mouse + row.evidence.usable + row.shape.valid;
      for (const auto& joint : row.tracked.joints) set += joint.found;
    }
    if (set < 0) __builtin_trap();
  } else if (error.empty()) {
    __builtin_trap();
  }
  for (const char* name : kNames) unlink((dir + "/" + name).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = testing_util::MakeTempDir();
  std::filesystem::create_directories(Tracking::TrackStateDir(g_root + "/out"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    CheckBackground(rest);
  } else {
    CheckState(rest);
  }
  return 0;
}
