/*
 * Writes the per-frame time table of a capture folder and reads it back. The writer holds one
 * stream from Open to Close, so Append needs a successful Open before it. The reader checks the
 * header, passes each row to ParseRow and stops at the first bad one, with the rows before it
 * already in the caller's map.
 */
#include "recording/timestamps.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <fstream>

#include "util/utility.h"

namespace Rec {

TimestampsWriter::~TimestampsWriter() {
  if (file_ != nullptr) fclose(file_);
}

bool TimestampsWriter::Open(const std::string& path, std::string* error) {
  path_ = path;
  file_ = fopen(path.c_str(), "w");
  if (file_ == nullptr || fprintf(file_, "%s\n", kTimestampsHeader) < 0 || fflush(file_) != 0) {
    *error = path + ": cannot be created: " + strerror(errno);
    return false;
  }
  return true;
}

bool TimestampsWriter::Append(const FrameTimestamp& row, std::string* error) {
  if (fprintf(file_, "%d,%" PRIu64 ",%.6f\n", row.frame, row.device_us, row.host_s) < 0 || fflush(file_) != 0) {
    *error = path_ + ": write failed: " + strerror(errno);
    return false;
  }
  return true;
}

bool TimestampsWriter::Close(std::string* error) {
  if (file_ == nullptr) return true;
  const bool ok = fclose(file_) == 0;
  // fclose gives up the stream even when it fails, so the pointer is cleared either way and the
  // destructor cannot close it twice.
  file_ = nullptr;
  if (!ok) *error = path_ + ": write failed: " + strerror(errno);
  return ok;
}

namespace {

// One row "frame,device_us,host_s"; false unless it is exactly that.
bool ParseRow(const std::string& line, int* frame, uint64_t* device_us) {
  long long number = -1;
  unsigned long long us = 0;
  double host = 0;
  int used = 0;
  // %n is not counted in the 3; it stores the characters consumed, so trailing text shows as a
  // length mismatch: "5,100,1.5x" stops at 9 of 10.
  if (sscanf(line.c_str(), "%lld,%llu,%lf%n", &number, &us, &host, &used) != 3) return false;
  if (used != static_cast<int>(line.size()) || number < 0 || number > 999999999) return false;
  if (line.find('-') != std::string::npos) return false;  // %llu would wrap a negative timestamp
  *frame = static_cast<int>(number);
  *device_us = us;
  return true;
}

}  // namespace

bool ReadTimestamps(const std::string& path, std::map<int, uint64_t>* device_us, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = path + ": cannot be read";
    return false;
  }
  std::string line;
  if (!std::getline(in, line) || line != kTimestampsHeader) {
    *error = path + ": the first line is not \"" + kTimestampsHeader + "\"";
    return false;
  }
  for (int line_no = 2; std::getline(in, line); ++line_no) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    int frame = 0;
    uint64_t us = 0;
    if (!ParseRow(line, &frame, &us)) {
      *error = Utility::AddToStr("%s: line %d is not frame,device_timestamp_us,host_time_s: %s", path.c_str(),
                                 line_no, line.substr(0, 80).c_str());
      return false;
    }
    // emplace keeps an existing entry and reports false, so a repeated frame cannot overwrite the
    // first one. Frames already in the caller's map count as repeats as well.
    if (!device_us->emplace(frame, us).second) {
      *error = Utility::AddToStr("%s: line %d: frame %d is listed twice", path.c_str(), line_no, frame);
      return false;
    }
  }
  return true;
}

}  // namespace Rec
