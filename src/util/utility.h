// Small general services shared by the whole system: formatted names, directory
// creation, a stopwatch, a console progress counter, file helpers, the random
// seed and names of OpenCV matrix types.
#ifndef MOUSE_POSE_UTIL_UTILITY_H_
#define MOUSE_POSE_UTIL_UTILITY_H_

#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "util/check.h"

typedef std::vector<std::string> StrVec;

namespace Utility {

// printf into a std::string. Long texts are never cut: the buffer grows.
std::string AddToStr(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True if path can be opened as a directory.
bool IsDirExist(const std::string& path);

// Creates path and every missing parent (no shell involved). Prints
// "Creating path: <path>" when it creates; exits with status 1 on failure.
void MakeDir(const std::string& path);

// Stopwatch on OpenCV's tick counter. The getters use the stored ticks only.
class Timer {
 public:
  Timer() = default;
  void Start();
  void Stop();
  double GetSec() const;
  double GetMsec() const;
  double GetUsec() const;
  void printf_s() const;
  void printf_ms() const;
  void printf_us() const;

  double start_ticks = 0;
  double stop_ticks = 0;
};

// Prints a growing percentage in place on the console (backspaces, no newline).
class Percent {
 public:
  Percent(int total, int scale, const char* format);
  void Step();

  int total;
  int scale;
  int count = 0;
  int value = 0;
  int shown = 0;
  int written = 0;
  const char* format;
};

// Size of an open file in bytes; the file position is left where it was.
int fsize(FILE* file);
// True if path can be opened for reading.
bool exist(const char* path);
// Removes path if it can be opened for reading; silent otherwise.
void rm_if_exist(const char* path);
void msleep(int milliseconds);
// Checked condition: the pointer is not null.
void CheckFilePtr(FILE* file);
float GetResizeFactor(int width, int height, int target);
// Reads an image keeping its bit depth (16-bit depth images stay 16-bit).
cv::Mat ReadDepthImage(const std::string& path);
// Seeds rand() and returns a cv::RNG with the same seed; -1 takes the time.
cv::RNG InitSeed(int seed);
std::string GetMatDepth(const cv::Mat& mat);
std::string GetMatType(const cv::Mat& mat);

}  // namespace Utility

#endif  // MOUSE_POSE_UTIL_UTILITY_H_
