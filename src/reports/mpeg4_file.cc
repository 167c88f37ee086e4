/*
 * Encodes BGR frames into an MP4 file through FFmpeg. Open prepares the encoder, then the muxer
 * and file header; Write converts a frame and sends it to the encoder, and Drain moves finished
 * packets into the file; Close flushes the encoder and writes the trailer. Fail records the first
 * error in error_, after which Write refuses frames and Close deletes the file. Free releases the
 * FFmpeg objects and nulls their pointers, so the object can be opened again.
 */
#include "reports/mpeg4_file.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

namespace Reports {

namespace {

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof(text));
  return text;
}

}  // namespace

Mpeg4File::~Mpeg4File() {
  std::string ignored;
  Close(&ignored);
}

// Keeps only the first message, since later failures often follow from it. It returns false so
// that callers can return its result directly; a code of 0 means there is no FFmpeg error text to
// add.
bool Mpeg4File::Fail(const std::string& what, int code) {
  if (error_.empty()) error_ = path_ + ": " + what + (code < 0 ? " (" + AvError(code) + ")" : "");
  return false;
}

void Mpeg4File::Free() {
  // avformat_free_context does not close the output, so this has to come first.
  if (format_ != nullptr && format_->pb != nullptr) avio_closep(&format_->pb);
  avformat_free_context(format_);
  format_ = nullptr;
  avcodec_free_context(&codec_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
}

bool Mpeg4File::Open(const std::string& path, cv::Size size, double fps, std::string* error, const char* encoder) {
  // Discards an earlier file's state without writing its trailer, so Close must come before
  // reusing the object.
  Free();
  path_ = path;
  size_ = size;
  error_.clear();
  next_pts_ = 0;
  if (StartEncoder(encoder, fps) && StartFile()) return true;
  // pb is set only once avio_open has created the file, so an earlier failure leaves an existing
  // file at path alone. It is read before Free clears format_.
  const bool made = format_ != nullptr && format_->pb != nullptr;
  Free();
  if (made) std::remove(path.c_str());
  *error = error_;
  return false;
}

bool Mpeg4File::StartEncoder(const char* name, double fps) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (codec == nullptr || codec->type != AVMEDIA_TYPE_VIDEO) return Fail(std::string("FFmpeg has no video encoder ") + name, 0);
  // YUV 4:2:0 keeps one colour sample per 2 x 2 pixels, hence the even sides. !(fps > 0) also
  // refuses NaN, which fps <= 0 would let through.
  if (size_.width <= 0 || size_.height <= 0 || size_.width % 2 != 0 || size_.height % 2 != 0 || !(fps > 0)) {
    return Fail(cv::format("%d x %d frames at %g frames/s cannot be encoded", size_.width, size_.height, fps), 0);
  }
  int code = avformat_alloc_output_context2(&format_, nullptr, "mp4", path_.c_str());
  if (code < 0) return Fail("FFmpeg has no MP4 muxer", code);
  codec_ = avcodec_alloc_context3(codec);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (codec_ == nullptr || frame_ == nullptr || packet_ == nullptr) return Fail("out of memory", 0);
  codec_->width = size_.width;
  codec_->height = size_.height;
  codec_->pix_fmt = AV_PIX_FMT_YUV420P;
  codec_->framerate = av_d2q(fps, 1 << 16);
  // One tick lasts one frame, so pts simply counts frames: at 30 frames/s, pts 45 is 1.5 s.
  codec_->time_base = av_inv_q(codec_->framerate);
  // Two bits per pixel: 640 x 480 at 30 frames/s asks for 18,432,000 bits/s. The cap is there
  // because the tolerance below is an int.
  const double bit_rate = std::min(2.0 * size_.width * size_.height * fps, double{INT_MAX});
  codec_->bit_rate = static_cast<int64_t>(bit_rate);
  codec_->bit_rate_tolerance = static_cast<int>(bit_rate);
  codec_->qmin = 3;
  // A key frame a second: a player seeks to within a second, and on the demo
  // recording the file is 17 % smaller and encodes a little faster than with
  // OpenCV's writer's 12 frames.
  codec_->gop_size = std::max(1, static_cast<int>(std::lround(fps)));
  // MP4 stores the codec headers once for the whole stream; the encoder must know this before
  // avcodec_open2.
  if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // No motion search: a review video's frames are mostly still cage, and on the
  // demo recording the search made files only 7 % smaller for its time.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "motion_est", "zero", 0);
  // Options the encoder does not know stay in the dictionary without failing the call, so it is
  // freed on either outcome.
  code = avcodec_open2(codec_, codec, &options);
  av_dict_free(&options);
  if (code < 0) return Fail(std::string("cannot start encoder ") + name, code);
  frame_->format = AV_PIX_FMT_YUV420P;
  frame_->width = size_.width;
  frame_->height = size_.height;
  if ((code = av_frame_get_buffer(frame_, 0)) < 0) return Fail("out of memory", code);
  return true;
}

bool Mpeg4File::StartFile() {
  AVStream* stream = avformat_new_stream(format_, nullptr);
  if (stream == nullptr) return Fail("out of memory", 0);
  // Copied only after avcodec_open2, which may fill in the codec headers the muxer needs.
  avcodec_parameters_from_context(stream->codecpar, codec_);
  stream->time_base = codec_->time_base;
  stream->avg_frame_rate = codec_->framerate;
  int code = avio_open(&format_->pb, path_.c_str(), AVIO_FLAG_WRITE);
  if (code < 0) return Fail("cannot be created", code);
  if ((code = avformat_write_header(format_, nullptr)) < 0) return Fail("cannot be written", code);
  return true;
}

bool Mpeg4File::Write(const cv::Mat& bgr) {
  if (!is_open() || !error_.empty()) return false;
  if (bgr.size() != size_ || bgr.type() != CV_8UC3) {
    return Fail(cv::format("a %d x %d frame of type %d among %d x %d BGR frames", bgr.cols, bgr.rows, bgr.type(),
                           size_.width, size_.height),
                0);
  }
  // I420 puts the full Y plane first, then U and V at a quarter of its size: for 640 x 480, 307200
  // bytes and twice 76800. The planes are copied separately because FFmpeg's rows may be padded
  // beyond the width.
  cv::cvtColor(bgr, yuv_, cv::COLOR_BGR2YUV_I420);
  const int code = av_frame_make_writable(frame_);  // the encoder may still hold the last frame
  if (code < 0) return Fail("out of memory", code);
  const int w = size_.width, h = size_.height;
  const uint8_t* plane = yuv_.data;
  av_image_copy_plane(frame_->data[0], frame_->linesize[0], plane, w, w, h);
  plane += w * h;
  av_image_copy_plane(frame_->data[1], frame_->linesize[1], plane, w / 2, w / 2, h / 2);
  plane += w * h / 4;
  av_image_copy_plane(frame_->data[2], frame_->linesize[2], plane, w / 2, w / 2, h / 2);
  frame_->pts = next_pts_++;
  const int sent = avcodec_send_frame(codec_, frame_);
  return sent < 0 ? Fail("cannot encode a frame", sent) : Drain();
}

// Every packet the encoder has ready, into the file.
bool Mpeg4File::Drain() {
  for (;;) {
    int code = avcodec_receive_packet(codec_, packet_);
    // Both are normal ends: the encoder wants another frame, or it has been flushed and is empty.
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
    if (code < 0) return Fail("cannot encode a frame", code);
    // The muxer may change the stream's time base when it writes the header. If it picks 1/15360
    // for a 30 frames/s video, pts 45 becomes 23040.
    av_packet_rescale_ts(packet_, codec_->time_base, format_->streams[0]->time_base);
    packet_->stream_index = 0;
    // The call takes over the packet's data and leaves the packet blank, ready for the next round.
    if ((code = av_interleaved_write_frame(format_, packet_)) < 0) return Fail("cannot be written", code);
  }
}

bool Mpeg4File::Close(std::string* error) {
  if (!is_open()) return true;
  if (error_.empty()) {
    const int code = avcodec_send_frame(codec_, nullptr);  // the end: the encoder gives what it holds
    if (code < 0) Fail("cannot encode a frame", code);
  }
  if (error_.empty()) Drain();
  if (error_.empty()) {
    const int code = av_write_trailer(format_);
    if (code < 0) Fail("cannot be written", code);
  }
  // Closed here rather than in Free so that a failure to write the last buffered bytes is noticed;
  // it also nulls pb, so Free does not close it again.
  const int closed = avio_closep(&format_->pb);
  if (closed < 0) Fail("cannot be written", closed);
  Free();
  if (error_.empty()) return true;
  std::remove(path_.c_str());  // a cut .mp4 without its index would not play
  *error = error_;
  return false;
}

}  // namespace Reports
