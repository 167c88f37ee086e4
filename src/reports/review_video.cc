#include "reports/review_video.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <oneapi/tbb/concurrent_queue.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "measures/measures.h"
#include "measures/time_base.h"
#include "model/depth_image.h"
#include "reports/mpeg4_file.h"
#include "skeleton/mouse.h"

namespace Reports {

namespace {

// Heights above the floor shown by the depth pane's colour map (mm): a
// rearing mouse's head stays within it.
constexpr float kHeightRange = 100;
// Bones of the top-view skeleton, as 26-skeleton joint pairs.
constexpr int kBones[][2] = {{25, 2}, {2, 1},  {1, 0},  {0, 5},  {5, 6}, {6, 7},
                             {7, 8},  {2, 3},  {2, 4},  {5, 17}, {5, 21}};
constexpr int kNose = 25;

cv::Scalar LikelihoodColour(float likelihood) {
  const float l = std::clamp(likelihood, 0.0f, 1.0f);
  return cv::Scalar(0, 255 * l, 255 * (1 - l));
}

void DrawSkeleton(cv::Mat* pane, const Tracking::TrackedFrame& row) {
  if (!row.has_mouse) return;
  auto joint = [&](int j) -> const Tracking::JointSample& { return row.joints[Measures::TopIndex(j)]; };
  for (const auto& bone : kBones) {
    const auto &a = joint(bone[0]), &b = joint(bone[1]);
    if (a.found && b.found) cv::line(*pane, a.pixel, b.pixel, cv::Scalar(255, 255, 255), 1, cv::LINE_AA);
  }
  for (const Tracking::JointSample& s : row.joints) {
    if (s.found) cv::circle(*pane, s.pixel, 3, LikelihoodColour(s.likelihood), cv::FILLED, cv::LINE_AA);
  }
  if (joint(kNose).found) cv::circle(*pane, joint(kNose).pixel, 7, cv::Scalar(255, 255, 0), 2, cv::LINE_AA);
}

void Corner(cv::Mat* canvas, const std::string& text) {
  int baseline = 0;
  const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, 0.6, 1, &baseline);
  cv::rectangle(*canvas, cv::Rect(0, 0, size.width + 12, size.height + 14), cv::Scalar(0, 0, 0), cv::FILLED);
  cv::putText(*canvas, text, cv::Point(6, size.height + 6), cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(255, 255, 255), 1,
              cv::LINE_AA);
}

}  // namespace

cv::Mat HeightPicture(const cv::Mat& depth, const cv::Mat& background) {
  cv::Mat level, grey;
  if (background.size() == depth.size() && background.type() == CV_16UC1) {
    cv::subtract(background, depth, level);  // saturates: below the floor is 0
    level.convertTo(grey, CV_8UC1, 215.0 / kHeightRange, 40);
  } else {
    depth.convertTo(grey, CV_8UC1, -215.0 / 1000, 40 + 215.0 * 1.5);  // 1500 mm dark, 500 mm bright
  }
  cv::Mat picture;
  cv::applyColorMap(grey, picture, cv::COLORMAP_INFERNO);
  cv::Mat invalid = depth == 0;
  invalid |= depth == kBkgDepth;
  picture.setTo(cv::Scalar(0, 0, 0), invalid);
  return picture;
}

namespace {

// Heights from this on all map to the last colour (the colour map saturates at kHeightRange).
constexpr int kHeightBits = 10;
constexpr int kHeightLevels = 1 << kHeightBits;
static_assert(kHeightLevels > kHeightRange, "the table must reach the colour map's end");

// HeightPicture's colour for each height 0..kHeightLevels-1 mm, made by
// HeightPicture itself, as B, G, R, 0 (one 4-byte store per pixel), and black
// at kHeightLevels for pixels without depth.
const std::vector<uint32_t>& HeightColours() {
  static const std::vector<uint32_t> colours = [] {
    cv::Mat depth(1, kHeightLevels, CV_16UC1), background(1, kHeightLevels, CV_16UC1, cv::Scalar(kHeightLevels));
    for (int h = 0; h < kHeightLevels; ++h) depth.at<uint16_t>(0, h) = static_cast<uint16_t>(kHeightLevels - h);
    const cv::Mat picture = HeightPicture(depth, background);
    std::vector<uint32_t> table(kHeightLevels + 1, 0);
    for (int h = 0; h < kHeightLevels; ++h) std::memcpy(&table[h], picture.ptr<uint8_t>(0, h), 3);
    return table;
  }();
  return colours;
}

// The colour table's index of a pixel: its height above the floor, or
// kHeightLevels without depth. Without branches, and clamped with masks
// (SSE2 has no unsigned 16-bit minimum), so that blocks of 8 become vector code.
inline uint16_t HeightLevel(uint16_t depth, uint16_t background) {
  const uint16_t above = background > depth ? static_cast<uint16_t>(background - depth) : 0;
  const uint16_t over = static_cast<uint16_t>(0 - ((above >> kHeightBits) != 0));
  const uint16_t height = static_cast<uint16_t>((above & ~over) | ((kHeightLevels - 1) & over));
  const bool no_depth = (depth == 0) | (depth == kBkgDepth);
  return no_depth ? uint16_t{kHeightLevels} : height;
}

// HeightLevel of n pixels (the rows never overlap the indices).
void HeightLevels(const uint16_t* __restrict depth, const uint16_t* __restrict background, int n,
                  uint16_t* __restrict level) {
  constexpr int kBlock = 8;
  int c = 0;
  for (; c + kBlock <= n; c += kBlock) {
    for (int k = 0; k < kBlock; ++k) level[c + k] = HeightLevel(depth[c + k], background[c + k]);
  }
  for (; c < n; ++c) level[c] = HeightLevel(depth[c], background[c]);
}

}  // namespace

void DrawHeightPicture(const cv::Mat& depth, const cv::Mat& background, cv::Mat* pane) {
  if (background.size() != depth.size() || background.type() != CV_16UC1 || depth.cols < 2) {
    HeightPicture(depth, background).copyTo(*pane);
    return;
  }
  const uint32_t* colours = HeightColours().data();
  const int cols = depth.cols, last = cols - 1;
  std::vector<uint16_t> levels(cols);
  for (int r = 0; r < depth.rows; ++r) {
    // The row's table indices first, then the colours, one look-up a pixel.
    HeightLevels(depth.ptr<uint16_t>(r), background.ptr<uint16_t>(r), cols, levels.data());
    const uint16_t* level = levels.data();
    uint8_t* out = pane->ptr<uint8_t>(r);
    // Four bytes a pixel, the fourth overwritten by the next pixel; the row's last pixel gets three.
    for (int c = 0; c < last; ++c) std::memcpy(out + 3 * c, &colours[level[c]], 4);
    std::memcpy(out + 3 * last, &colours[level[last]], 3);
  }
}

cv::Mat NewReviewFrame() { return cv::Mat(kReviewHeight, kReviewWidth, CV_8UC3); }

cv::Mat ColourPane(const cv::Mat& frame) { return frame(cv::Rect(0, 0, kReviewWidth / 2, kReviewHeight)); }

namespace {
cv::Mat HeightPane(const cv::Mat& frame) {
  return frame(cv::Rect(kReviewWidth / 2, 0, kReviewWidth / 2, kReviewHeight));
}
}  // namespace

void FillReviewPanes(const cv::Mat& color, const cv::Mat& depth, const cv::Mat& background, cv::Mat* frame) {
  cv::Mat left = ColourPane(*frame), right = HeightPane(*frame);
  if (color.size() == left.size() && color.type() == CV_8UC3) {
    if (color.data != left.data) color.copyTo(left);  // else decoded into the pane already
  } else {
    left.setTo(cv::Scalar(0, 0, 0));
  }
  if (depth.size() == right.size() && depth.type() == CV_16UC1) {
    DrawHeightPicture(depth, background, &right);
  } else {
    right.setTo(cv::Scalar(0, 0, 0));
  }
}

void DrawEstimate(const Tracking::TrackedFrame& row, cv::Mat* frame) {
  cv::Mat left = ColourPane(*frame), right = HeightPane(*frame);
  DrawSkeleton(&left, row);
  DrawSkeleton(&right, row);
  Corner(frame, cv::format("frame %d  %.2f s", row.frame, Measures::FrameTime(row.frame)));
}

cv::Mat ComposeReviewFrame(const cv::Mat& color, const cv::Mat& depth, const cv::Mat& background,
                           const Tracking::TrackedFrame& row) {
  cv::Mat frame = NewReviewFrame();
  FillReviewPanes(color, depth, background, &frame);
  DrawEstimate(row, &frame);
  return frame;
}

// The encoder's thread: takes queued frames until the empty one that ends
// them, into the MPEG-4 file or, without an MPEG-4 encoder, OpenCV's MJPG
// writer.
class ReviewVideo::Encoder {
 public:
  Encoder(std::unique_ptr<Mpeg4File> mpeg4, cv::VideoWriter mjpg) : mpeg4_(std::move(mpeg4)), mjpg_(std::move(mjpg)) {
    queue_.set_capacity(kQueueFrames);
    thread_ = std::thread([this] {
      cv::Mat frame;
      for (;;) {
        queue_.pop(frame);
        if (frame.empty()) break;  // the end
        if (mpeg4_) {
          mpeg4_->Write(frame);  // a failure is kept for Close
        } else {
          mjpg_.write(frame);
        }
      }
    });
  }
  ~Encoder() {
    std::string ignored;
    Finish(&ignored);
  }
  void Push(const cv::Mat& frame) { queue_.push(frame); }
  bool Finish(std::string* error) {
    if (!thread_.joinable()) return true;
    queue_.push(cv::Mat());
    thread_.join();
    mjpg_.release();
    return mpeg4_ == nullptr || mpeg4_->Close(error);
  }

 private:
  std::unique_ptr<Mpeg4File> mpeg4_;
  cv::VideoWriter mjpg_;
  tbb::concurrent_bounded_queue<cv::Mat> queue_;
  std::thread thread_;
};

ReviewVideo::ReviewVideo() = default;
ReviewVideo::~ReviewVideo() {
  std::string ignored;
  Close(&ignored);
}

bool ReviewVideo::Open(const std::string& dir, double fps, std::string* error, const char* mpeg4_encoder) {
  const cv::Size size(kReviewWidth, kReviewHeight);
  auto mpeg4 = std::make_unique<Mpeg4File>();
  std::string mpeg4_error;
  if (mpeg4->Open(dir + "/overlay.mp4", size, fps, &mpeg4_error, mpeg4_encoder)) {
    path_ = dir + "/overlay.mp4";
    codec_ = "MPEG-4";
    encoder_ = std::make_unique<Encoder>(std::move(mpeg4), cv::VideoWriter());
    return true;
  }
  const std::string mjpg_path = dir + "/overlay.avi";
  cv::VideoWriter mjpg(mjpg_path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps, size);
  if (mjpg.isOpened()) {
    path_ = mjpg_path;
    codec_ = "MJPG";
    encoder_ = std::make_unique<Encoder>(nullptr, std::move(mjpg));
    return true;
  }
  std::error_code ec;
  std::filesystem::remove(mjpg_path, ec);  // an encoder that failed may leave an empty file
  *error = mpeg4_error + "; no MJPG video either";
  return false;
}

bool ReviewVideo::is_open() const { return encoder_ != nullptr; }

void ReviewVideo::Write(const cv::Mat& frame) {
  if (encoder_) encoder_->Push(frame);
}

bool ReviewVideo::Close(std::string* error) {
  const bool ok = encoder_ == nullptr || encoder_->Finish(error);
  encoder_.reset();
  return ok;
}

}  // namespace Reports
