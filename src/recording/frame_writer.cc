/*
 * Pairs of camera images pass from the caller through a bounded queue to worker threads, which
 * encode them to disk and log their timestamps. Start opens the log and launches the workers, Push
 * feeds them, and Finish lets them drain the queue before it closes the log. One mutex guards the
 * queue, the counters and the first error, which makes Push refuse further pairs; appends to the
 * log have a mutex of their own, so Push need not wait for them.
 */
#include "recording/frame_writer.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include <opencv2/imgcodecs.hpp>

#include "util/utility.h"

namespace Rec {

namespace fs = std::filesystem;

constexpr int kWriterNice = 10;

// Joins workers still running, since destroying a joinable std::thread ends the program. A write
// error is dropped here; call Finish to see it.
FrameWriter::~FrameWriter() {
  std::string ignored;
  Finish(&ignored);
}

bool FrameWriter::Start(const std::string& dir, const std::string& depth_fname_fmt,
                        const std::string& color_fname_fmt, std::string* error) {
  dir_ = dir;
  depth_fmt_ = depth_fname_fmt;
  color_fmt_ = color_fname_fmt;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir, ec)) {
    *error = dir + ": cannot be created";
    return false;
  }
  if (!timestamps_.Open(dir + "/" + kTimestampsFile, error)) return false;
  // Last, because the workers read the directory and patterns without a lock.
  for (int i = 0; i < kThreads; ++i) threads_.emplace_back(&FrameWriter::Run, this);
  return true;
}

bool FrameWriter::Push(FramePair pair) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Pairs a worker has already taken don't count: with 90 waiting and two being written, 92 are
    // held.
    if (queue_.size() >= kQueueFrames || !error_.empty() || finishing_) return false;
    queue_.push_back(std::move(pair));
  }
  wake_.notify_one();
  return true;
}

bool FrameWriter::Finish(std::string* error) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finishing_ = true;
  }
  wake_.notify_all();
  // Joined before the log closes, so no worker can still append to it.
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  std::string close_error;
  const bool closed = timestamps_.Close(&close_error);
  std::lock_guard<std::mutex> lock(mutex_);
  if (error_.empty() && !closed) error_ = close_error;
  *error = error_;
  return error_.empty();
}

int64_t FrameWriter::frames_written() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_written_;
}

int64_t FrameWriter::bytes_written() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_written_;
}

std::string FrameWriter::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

void FrameWriter::Run() {
  // Encoding gives way to the capture loop: a camera frame not read in time is lost.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kWriterNice);
  for (;;) {
    FramePair pair;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return finishing_ || !queue_.empty(); });
      // An empty queue here means finishing_ is set; while pairs remain, the worker keeps writing
      // them.
      if (queue_.empty()) return;
      pair = std::move(queue_.front());
      queue_.pop_front();
    }
    std::string error;
    if (!WritePair(pair, &error)) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (error_.empty()) error_ = error;
      // Pairs still waiting are discarded, and the other worker goes on to sleep until Finish.
      queue_.clear();
      return;
    }
  }
}

// Call without mutex_ held: WriteImage locks it too.
bool FrameWriter::WritePair(const FramePair& pair, std::string* error) {
  const int n = pair.stamp.frame;
  // Colour first: a depth file, which makes the frame, always has its colour.
  if (!pair.color.empty() && !WriteImage(pair.color, Utility::AddToStr(color_fmt_.c_str(), n), error)) return false;
  if (!WriteImage(pair.depth, Utility::AddToStr(depth_fmt_.c_str(), n), error)) return false;
  {
    std::lock_guard<std::mutex> lock(timestamps_mutex_);
    if (!timestamps_.Append(pair.stamp, error)) return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ++frames_written_;
  return true;
}

bool FrameWriter::WriteImage(const cv::Mat& image, const std::string& name, std::string* error) {
  // Hidden and with the image's extension last, so that no listing of the
  // recording takes a half-written file for a frame.
  const std::string path = dir_ + "/" + name;
  // The extension also tells imwrite which format to encode.
  const std::string temporary = dir_ + "/." + name;
  bool written = false;
  try {
    written = cv::imwrite(temporary, image);
  } catch (const cv::Exception&) {
    written = false;
  }
  std::error_code ec;
  if (written) fs::rename(temporary, path, ec);
  if (!written || ec) {
    fs::remove(temporary, ec);
    *error = path + ": cannot be written";
    return false;
  }
  const auto size = fs::file_size(path, ec);
  std::lock_guard<std::mutex> lock(mutex_);
  // An unreadable size adds nothing but isn't a failure.
  bytes_written_ += ec ? 0 : static_cast<int64_t>(size);
  return true;
}

}  // namespace Rec
