/*
 * Turns a directory of numbered image files into frames addressed by position, and reads them with
 * their size and type checked. Open lists the directory once, matches each name against the depth
 * and colour patterns, and fills parallel vectors of numbers and paths in number order. The read
 * methods then use those paths without listing again, so a file removed later shows up as a read
 * error. Failures come back as false with a text in *error.
 */
#include "tracking/recording.h"

#include <cctype>
#include <filesystem>
#include <map>
#include <system_error>

#include <opencv2/imgcodecs.hpp>

#include "capture/png_reader.h"

namespace Tracking {

namespace fs = std::filesystem;

std::string RecordingError(const std::string& dir, const std::string& what) {
  return "recording " + dir + ": " + what;
}

// Skips flags and width after the first percent sign and then requires d, i or u, so
// "depth_%05d.png" splits into "depth_" and ".png". Length modifiers and precisions such as "%ld"
// or "%.3d" are refused. The outputs may already be set when the last check fails.
bool SplitFnamePattern(const std::string& pattern, std::string* head, std::string* tail) {
  size_t pct = pattern.find('%');
  if (pct == std::string::npos) return false;
  size_t pos = pct + 1;
  while (pos < pattern.size() && (isdigit(static_cast<unsigned char>(pattern[pos])) ||
                                  pattern[pos] == '-' || pattern[pos] == '+' || pattern[pos] == ' ')) {
    ++pos;
  }
  if (pos >= pattern.size() || (pattern[pos] != 'd' && pattern[pos] != 'i' && pattern[pos] != 'u')) {
    return false;
  }
  // A width of more digits than a frame number has (FrameNumberOf) matches no
  // file, and printed as an example name it would be that many bytes.
  const std::string flags_and_width = pattern.substr(pct + 1, pos - pct - 1);
  // Flags and leading zeros are passed over to reach the width itself: "05" leaves "5", one digit,
  // and is accepted, while "012" leaves "12" and is refused.
  const size_t width = flags_and_width.find_first_not_of("-+ 0");
  if (width != std::string::npos && flags_and_width.size() - width > 1) return false;
  *head = pattern.substr(0, pct);
  *tail = pattern.substr(pos + 1);
  // A second percent sign would make the pattern unfit for printing with one integer, as Open does
  // for its example name.
  return tail->find('%') == std::string::npos;
}

int FrameNumberOf(const std::string& fname, const std::string& head, const std::string& tail) {
  // Demands at least one character between head and tail, which also keeps the two from
  // overlapping and the lengths below from wrapping round.
  if (fname.size() <= head.size() + tail.size()) return -1;
  if (fname.compare(0, head.size(), head) != 0) return -1;
  if (fname.compare(fname.size() - tail.size(), tail.size(), tail) != 0) return -1;
  const std::string digits = fname.substr(head.size(), fname.size() - head.size() - tail.size());
  // Nine digits reach at most 999999999, which fits an int, so stoi cannot throw. Leading zeros
  // count towards the nine, but the pattern's width is not compared: "depth_7.png" matches
  // "depth_%05d.png" too.
  if (digits.size() > 9) return -1;
  for (char c : digits) {
    if (!isdigit(static_cast<unsigned char>(c))) return -1;
  }
  return std::stoi(digits);
}

namespace {

// Number -> file name of every directory entry that matches the pattern.
// Two names for one number (say "depth_7.png" and "depth_00007.png") are an error.
bool ListSeries(const std::string& dir, const std::vector<std::string>& names,
                const std::string& pattern, std::map<int, std::string>* series, std::string* error) {
  std::string head, tail;
  if (!SplitFnamePattern(pattern, &head, &tail)) {
    *error = RecordingError(dir, "file-name pattern \"" + pattern + "\" has no single integer conversion");
    return false;
  }
  for (const std::string& name : names) {
    int number = FrameNumberOf(name, head, tail);
    // Names outside this series, such as those of the other image kind, are passed over without an
    // error.
    if (number < 0) continue;
    // emplace leaves an existing entry in place, so on a clash the message can name both files.
    auto inserted = series->emplace(number, name);
    if (!inserted.second) {
      *error = Utility::AddToStr("recording %s: two files for frame %d: %s and %s", dir.c_str(), number,
                                 inserted.first->second.c_str(), name.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

bool Recording::Open(const std::string& dir, const std::string& depth_fname_fmt,
                     const std::string& color_fname_fmt, std::string* error) {
  dir_ = dir;
  // Cleared before the first check, so a failed Open leaves no frames of an earlier recording
  // behind.
  numbers_.clear();
  gaps_.clear();
  depth_paths_.clear();
  color_paths_.clear();
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    *error = RecordingError(dir, "directory does not exist");
    return false;
  }
  std::vector<std::string> names;
  // The error_code forms report failure without throwing. A failed step ends the loop, and the
  // check after it tells that apart from a finished listing.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) {
    *error = RecordingError(dir, "cannot list the directory: " + ec.message());
    return false;
  }
  // Directory order is unspecified; the maps sort by number, which gives positions their order.
  std::map<int, std::string> depth, color;
  if (!ListSeries(dir, names, depth_fname_fmt, &depth, error)) return false;
  // The colour pattern must be valid even if the recording has no colour files.
  if (!ListSeries(dir, names, color_fname_fmt, &color, error)) return false;
  if (depth.empty()) {
    *error = RecordingError(dir, "no depth frames (no file named like " +
                                    Utility::AddToStr(depth_fname_fmt.c_str(), 0) + ")");
    return false;
  }
  // The number the next file would have without a gap. Files 0, 1 and 4 give one gap, 2-3; a
  // recording starting at 3 gives 0-2.
  int expected = 0;
  for (const auto& entry : depth) {
    if (entry.first != expected) gaps_.push_back({expected, entry.first - 1});
    numbers_.push_back(entry.first);
    depth_paths_.push_back(dir + "/" + entry.second);
    auto c = color.find(entry.first);
    // An empty path stands in for a missing colour file, so the vectors stay the same length. A
    // colour file without a depth frame is dropped.
    color_paths_.push_back(c == color.end() ? std::string() : dir + "/" + c->second);
    expected = entry.first + 1;
  }
  return true;
}

std::string DescribeGap(const FrameGap& gap) {
  return gap.first == gap.last ? Utility::AddToStr("frame %d", gap.first)
                               : Utility::AddToStr("frames %d-%d", gap.first, gap.last);
}

bool ReadBackgroundImage(const std::string& path, cv::Mat* image, std::string* error) {
  std::error_code ec;
  // Tested before decoding so that a missing file and an unreadable one get different messages.
  if (!fs::is_regular_file(path, ec)) {
    *error = "background " + path + ": does not exist";
    return false;
  }
  *image = Toolbox::ReadImageFile(path, cv::IMREAD_UNCHANGED);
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

namespace {

bool CheckImage(const std::string& recording, const std::string& path, const cv::Mat& image, int type,
                std::string* error) {
  if (image.empty()) {
    *error = RecordingError(recording, path + ": cannot be read as an image");
    return false;
  }
  if (image.rows != kFrameRows || image.cols != kFrameCols || image.type() != type) {
    // Exists only to let GetMatType spell out the expected type.
    cv::Mat expected(1, 1, type);
    *error = RecordingError(recording, Utility::AddToStr("%s: %d x %d %s image, expected %d x %d %s", path.c_str(),
                                                         image.cols, image.rows, Utility::GetMatType(image).c_str(),
                                                         kFrameCols, kFrameRows,
                                                         Utility::GetMatType(expected).c_str()));
    return false;
  }
  return true;
}

}  // namespace

// A position outside the recording makes depth_path throw std::out_of_range instead of returning
// false. After a failed check *depth still holds whatever was decoded.
bool Recording::ReadDepth(int position, cv::Mat* depth, std::string* error) const {
  const std::string& path = depth_path(position);
  // Unchanged, not any-depth: a 16-bit colour file must show as what it is.
  *depth = Toolbox::ReadImageFile(path, cv::IMREAD_UNCHANGED);
  return CheckImage(dir_, path, *depth, CV_16UC1, error);
}

bool Recording::ReadColor(int position, cv::Mat* color, std::string* error) const {
  const std::string& path = color_path(position);
  // Reported here because an absent colour file is known since Open; the message names the depth
  // file, as there is no colour path to give.
  if (path.empty()) {
    const std::string& depth = depth_path(position);
    *error = RecordingError(dir_, "no colour file for depth frame " + depth);
    return false;
  }
  Toolbox::ReadImageFileInto(path, cv::IMREAD_COLOR, color);
  return CheckImage(dir_, path, *color, CV_8UC3, error);
}

}  // namespace Tracking
