/*
 * Implements the shared helpers as free functions plus two small state holders, Timer and Percent.
 * Failures are reported in different ways: MakeDir ends the process, the file and directory checks
 * return false, and the matrix namers return a message in place of a name. Timer and Percent keep
 * their state in public fields, so a caller can set or read it directly.
 */
#include "util/utility.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include <opencv2/imgcodecs.hpp>

#include "util/image_file.h"

namespace Utility {

std::string AddToStr(const char* format, ...) {
  char buf[256];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buf, sizeof(buf), format, args);
  va_end(args);
  if (n < 0) return std::string();
  // vsnprintf returns the length the full text needs, without the terminator. A result of 255
  // still fits the buffer; 256 or more takes the second pass below.
  if (n < static_cast<int>(sizeof(buf))) return std::string(buf, n);
  std::string out(n, '\0');
  // The first pass used up the argument list, so it must be started again before it is read a
  // second time.
  va_start(args, format);
  vsnprintf(&out[0], n + 1, format, args);
  va_end(args);
  return out;
}

bool IsDirExist(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return false;
  closedir(dir);
  return true;
}

namespace {

// mkdir -p without a shell: create every missing prefix in turn.
bool MakeDirs(const std::string& path) {
  if (path.empty()) return false;
  // Starting at 1 keeps a leading '/' from yielding an empty prefix. "/a/b" creates "/a" at
  // position 2 and "/a/b" at position 4; doubled or trailing slashes are passed over.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string prefix = path.substr(0, pos);
    if (prefix.back() == '/') continue;
    // EEXIST also covers a plain file in the way, which the closing IsDirExist catches when it is
    // the last level.
    if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return IsDirExist(path);
}

}  // namespace

void MakeDir(const std::string& path) {
  if (IsDirExist(path)) return;
  std::cout << "Creating path: " << path << std::endl;
  if (!MakeDirs(path)) {
    std::cout << "Error creating path: " << path << std::endl;
    exit(1);
  }
}

void Timer::Start() { start_ticks = static_cast<double>(cv::getTickCount()); }
void Timer::Stop() { stop_ticks = static_cast<double>(cv::getTickCount()); }
double Timer::GetSec() const { return (stop_ticks - start_ticks) / cv::getTickFrequency(); }
double Timer::GetMsec() const { return GetSec() * 1000.0; }
double Timer::GetUsec() const { return GetSec() * 1000.0 * 1000.0; }
void Timer::printf_s() const { printf("Time=%.3fs\n", GetSec()); }
void Timer::printf_ms() const { printf("Time=%.3f ms\n", GetMsec()); }
void Timer::printf_us() const { printf("Time=%.3f us\n", GetUsec()); }

Percent::Percent(int total, int scale, const char* format)
    : total(total), scale(scale), format(format) {}

void Percent::Step() {
  ++count;
  // The value counts in units of 1/scale and is cut to a whole number. With total 4 and scale
  // 10000, the first step gives 2500, printed as 25.00 by "%.2f".
  value = static_cast<int>(static_cast<float>(count) / static_cast<float>(total) *
                           static_cast<float>(scale));
  if (value <= shown) return;
  shown = value;
  // Steps back over exactly what the last print wrote, since its length varies with the number.
  for (int i = 0; i < written; ++i) printf("\b");
  written = printf(format, static_cast<double>(static_cast<float>(value) /
                                               static_cast<float>(scale) * 100.0f));
  // Without a newline, a line-buffered console would hold the text back.
  fflush(stdout);
}

int fsize(FILE* file) {
  long pos = ftell(file);
  fseek(file, 0, SEEK_END);
  long size = ftell(file);
  fseek(file, pos, SEEK_SET);
  return static_cast<int>(size);
}

bool exist(const char* path) {
  FILE* f = fopen(path, "r");
  if (f == nullptr) return false;
  fclose(f);
  return true;
}

void rm_if_exist(const char* path) {
  FILE* f = fopen(path, "r");
  if (f == nullptr) return;
  fclose(f);
  remove(path);
}

void msleep(int milliseconds) { usleep(static_cast<useconds_t>(milliseconds) * 1000); }

void CheckFilePtr(FILE* file) {
  CHECK_COND_MSG(file != nullptr, "Invalid file pointer! File could not opened!");
}

float GetResizeFactor(int width, int height, int target) {
  int larger = width > height ? width : height;
  return static_cast<float>(target) / static_cast<float>(larger);
}

cv::Mat ReadDepthImage(const std::string& path) { return ReadFrameImage(path, cv::IMREAD_ANYDEPTH); }

cv::RNG InitSeed(int seed) {
  // The message is part of the asserted expression, so a failed assert prints it.
  assert(seed != 0 && seed != 1 && "Do not use 0 or 1 as seed! glibc gives same rand for both!");
  if (seed == -1) seed = static_cast<int>(time(nullptr));
  unsigned int useed = static_cast<unsigned int>(seed);
  printf("Random seed: %u\n", useed);
  fflush(stdout);
  srand(useed);
  return cv::RNG(static_cast<uint64_t>(useed));
}

namespace {
// Indexed by OpenCV's depth code, 0 to 6, so the order of both tables must follow those codes.
const char* const kDepthNames[] = {"CV_8U", "CV_8S", "CV_16U", "CV_16S", "CV_32S", "CV_32F", "CV_64F"};
const char* const kDepthParts[] = {"8U", "8S", "16U", "16S", "32S", "32F", "64F"};
}  // namespace

std::string GetMatDepth(const cv::Mat& mat) {
  int depth = mat.flags & 7;
  if (depth == 7) return "Invalid depth type of matrix!";
  return kDepthNames[depth];
}

std::string GetMatType(const cv::Mat& mat) {
  // The low three bits hold the depth and the bits above them the channel count minus one.
  // CV_16SC3 is 3 + 2 * 8 = 19, giving depth 3 and 19 / 8 + 1 = 3 channels. The limit 30 is
  // CV_64FC4, so five or more channels are refused.
  int code = mat.flags & 0xFFF;
  int depth = code % 8;
  if (code > 30 || depth == 7) return "Invalid type of matrix!";
  return std::string("CV_") + kDepthParts[depth] + "C" + std::to_string(code / 8 + 1);
}

}  // namespace Utility
