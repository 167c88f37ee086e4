// An .mp4 file of BGR frames in MPEG-4 part 2, written through FFmpeg's own
// libraries. OpenCV's video writer (cv::VideoWriter, fourcc mp4v) gives the
// encoder the same settings, but turns every frame into YUV 4:2:0 with
// FFmpeg's scaler and a bicubic chroma filter, about a third of its time; here
// cv::cvtColor makes the planes (chroma as 2 x 2 means), which takes half as
// long and keeps a little more of the colour. Encoder settings as OpenCV's
// writer's (bit rate twice width x height x fps, never the limit for review
// frames; quantiser at least 3), except that motion is not searched (each
// block is coded against the same place in the frame before) and that a key
// frame comes once a second rather than every 12 frames.
//
// One thread at a time. Errors end in false with a message naming the file;
// a file that could not be opened is removed.
#ifndef MOUSE_POSE_REPORTS_MPEG4_FILE_H_
#define MOUSE_POSE_REPORTS_MPEG4_FILE_H_

#include <string>

#include <opencv2/core.hpp>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;

namespace Reports {

class Mpeg4File {
 public:
  Mpeg4File() = default;
  ~Mpeg4File();  // closes an open file, its error unheard
  Mpeg4File(const Mpeg4File&) = delete;
  Mpeg4File& operator=(const Mpeg4File&) = delete;

  // Creates `path` for frames of `size` (even width and height) at `fps`.
  // `encoder` is FFmpeg's name of the encoder ("mpeg4"); false with *error
  // when FFmpeg has none of that name or the file cannot be made.
  bool Open(const std::string& path, cv::Size size, double fps, std::string* error,
            const char* encoder = "mpeg4");
  bool is_open() const { return format_ != nullptr; }
  // Encodes one CV_8UC3 frame of the opened size. False (and every later
  // frame dropped) once the encoder or the file fails; Close says why.
  bool Write(const cv::Mat& bgr);
  // Writes out what the encoder holds and the file's index. False with
  // *error when any frame or the end could not be written.
  bool Close(std::string* error);

 private:
  bool StartEncoder(const char* name, double fps);
  bool StartFile();
  bool Fail(const std::string& what, int code);
  bool Drain();
  void Free();

  std::string path_, error_;
  cv::Size size_;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  cv::Mat yuv_;  // cvtColor's I420 planes, one above the other
  long long next_pts_ = 0;
};

}  // namespace Reports

#endif  // MOUSE_POSE_REPORTS_MPEG4_FILE_H_
