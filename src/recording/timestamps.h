// timestamps.csv: when each frame of a capture folder was taken. One row per
// frame written, in frame order: the frame number, the camera's own timestamp
// (microseconds, from the device's clock) and the host's wall-clock time
// (seconds since the Unix epoch). The recorder writes it row by row as frames
// reach the disk; tracking reads it to give every row its time.
#ifndef MOUSE_POSE_RECORDING_TIMESTAMPS_H_
#define MOUSE_POSE_RECORDING_TIMESTAMPS_H_

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

namespace Rec {

constexpr char kTimestampsFile[] = "timestamps.csv";
constexpr char kTimestampsHeader[] = "frame,device_timestamp_us,host_time_s";

struct FrameTimestamp {
  int frame = 0;
  uint64_t device_us = 0;
  double host_s = 0;
};

class TimestampsWriter {
 public:
  TimestampsWriter() = default;
  ~TimestampsWriter();
  TimestampsWriter(const TimestampsWriter&) = delete;
  TimestampsWriter& operator=(const TimestampsWriter&) = delete;

  // Creates the file with its header; false with *error naming it.
  bool Open(const std::string& path, std::string* error);
  // Appends one row and flushes it, so a row is on disk once its frame is.
  bool Append(const FrameTimestamp& row, std::string* error);
  bool Close(std::string* error);

 private:
  std::string path_;
  FILE* file_ = nullptr;
};

// Reads a timestamps file into frame -> device timestamp (us). False with
// *error naming the file and the line when it is malformed (a bad header, a
// row that is not three numbers, a frame listed twice).
bool ReadTimestamps(const std::string& path, std::map<int, uint64_t>* device_us, std::string* error);

}  // namespace Rec

#endif  // MOUSE_POSE_RECORDING_TIMESTAMPS_H_
