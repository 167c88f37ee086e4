// The recorder's disk side: frame pairs are handed over by the capture loop
// and written by a thread of its own, so a slow disk never holds up the
// camera. Frames are written by a few threads, so their timestamps rows may
// come slightly out of order. Each image is written under a hidden temporary name and renamed
// when complete, and its timestamps row is appended after the rename: a frame
// that is in the folder under its name is whole, whenever the recording
// ends. A full queue refuses the frame (the caller counts it as dropped).
#ifndef MOUSE_POSE_RECORDING_FRAME_WRITER_H_
#define MOUSE_POSE_RECORDING_FRAME_WRITER_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "recording/timestamps.h"

namespace Rec {

struct FramePair {
  FrameTimestamp stamp;  // stamp.frame is the number in the file names
  cv::Mat depth;         // 16-bit, mm
  cv::Mat color;         // 8-bit BGR; may be empty
};

class FrameWriter {
 public:
  // Frames (about 1.5 MB each in memory) that may wait for the disk.
  static constexpr size_t kQueueFrames = 90;
  // Writing threads: PNG encoding of a pair takes about one frame period of a core.
  static constexpr int kThreads = 2;

  FrameWriter() = default;
  ~FrameWriter();
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // Creates dir (and its timestamps.csv) and starts the writing thread.
  // `depth_fname_fmt`, `color_fname_fmt`: the configured file patterns.
  bool Start(const std::string& dir, const std::string& depth_fname_fmt, const std::string& color_fname_fmt,
             std::string* error);
  // Queues a pair; false when the queue is full or writing has failed.
  bool Push(FramePair pair);
  // Writes what is queued and stops; false with *error if any write failed.
  bool Finish(std::string* error);

  int64_t frames_written() const;
  int64_t bytes_written() const;
  // The first write error, empty while all is well.
  std::string error() const;

 private:
  void Run();
  bool WritePair(const FramePair& pair, std::string* error);
  bool WriteImage(const cv::Mat& image, const std::string& name, std::string* error);

  std::string dir_, depth_fmt_, color_fmt_;
  TimestampsWriter timestamps_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<FramePair> queue_;
  bool finishing_ = false;
  int64_t frames_written_ = 0;
  int64_t bytes_written_ = 0;
  std::string error_;
  std::mutex timestamps_mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace Rec

#endif  // MOUSE_POSE_RECORDING_FRAME_WRITER_H_
