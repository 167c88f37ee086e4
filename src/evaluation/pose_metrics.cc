/*
 * Gathers pose errors frame by frame and works out the figures when they are asked for. Two
 * tallies run side by side: AddFrame keeps the single errors of the estimates as they came, since
 * medians and percentiles need them all, while AddResolvedFrame keeps sums and counts for the
 * poses after the orientation pass. The table, CSV, JSON and chart draw on the same summary
 * methods, so their figures agree. Errors are stored by place in the top-joint list, whereas poses
 * are indexed by joint number; GetTopJoints maps the one to the other.
 */
#include "evaluation/pose_metrics.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>

#include <fstream>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "util/check.h"
#include "util/utility.h"

namespace Evaluation {

namespace {

// Takes a copy because nth_element reorders it. For an even count the lower middle value is the
// largest of the front half: 4, 1, 3, 2 gives upper 3 and lower 2, so 2.5.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  const size_t half = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + half, values.end());
  const double upper = values[half];
  if (values.size() % 2 == 1) return upper;
  return 0.5 * (upper + *std::max_element(values.begin(), values.begin() + half));
}

// Nearest-rank percentile (q in 0..1); 0 without values.
double Percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  // For 15 values and q = 0.9 the rank is ceil(13.5) = 14, so index 13. The clamp lifts the rank 0
  // that q = 0 gives to the smallest value.
  const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(values.size())));
  const size_t k = std::clamp<size_t>(rank, 1, values.size()) - 1;
  std::nth_element(values.begin(), values.begin() + k, values.end());
  return values[k];
}

// Takes a joint number, not a place in the top-joint list.
bool IsBodyJoint(int joint) { return joint != kTailMidJoint && joint != kTailTipJoint; }

// Counted with the same test AddResolvedFrame sums by, so that the body mean divides by as many
// joints as were added.
int BodyJointNum() {
  const int* top = GetTopJoints();
  return static_cast<int>(std::count_if(top, top + kTopJointNum, IsBodyJoint));
}

// Judged by the estimated nose alone: a swap is a nose strictly nearer the true tail base than the
// true nose. The estimated tail base plays no part, and a tie is no swap.
bool IsSwap(const Ogre::Vector3* estimate, const Ogre::Vector3* truth) {
  const Ogre::Vector3& nose = estimate[kNoseJoint];
  return nose.squaredDistance(truth[kTailBaseJoint]) < nose.squaredDistance(truth[kNoseJoint]);
}

// Angle in degrees (0..90) between the tail-base-to-nose lines on the floor
// plane: the training frame's x and z (camera X and Y). 90 for a line of no length.
double AxisErrorDeg(const Ogre::Vector3* estimate, const Ogre::Vector3* truth) {
  const Ogre::Vector3 e = estimate[kNoseJoint] - estimate[kTailBaseJoint];
  const Ogre::Vector3 t = truth[kNoseJoint] - truth[kTailBaseJoint];
  const double ex = e.x, ez = e.z, tx = t.x, tz = t.z;
  const double norms = std::hypot(ex, ez) * std::hypot(tx, tz);
  if (norms <= 0) return 90.0;
  // The absolute value drops the direction, so a pose turned end for end still scores 0 degrees
  // and swaps are left to IsSwap. Lines (1, 0) and (1, 1) give 0.707, or 45 degrees, and so do
  // (-1, 0) and (1, 1). The cap at 1 keeps rounding from handing acos a value it answers with NaN.
  const double cosine = std::min(1.0, std::fabs(ex * tx + ez * tz) / norms);
  return std::acos(cosine) * 180.0 / M_PI;
}

}  // namespace

// A null estimate is a missed frame: it adds no errors but stays in the frame count, which lowers
// the within-5 and within-10 mm shares.
void PoseMetrics::AddFrame(const Ogre::Vector3* estimate, const Ogre::Vector3* truth) {
  ++frame_num_;
  if (estimate == nullptr) {
    ++missed_num_;
    return;
  }
  const int* top = GetTopJoints();
  for (int i = 0; i < kTopJointNum; ++i) {
    errors_[i].push_back(static_cast<double>(estimate[top[i]].distance(truth[top[i]])));
  }
  if (IsSwap(estimate, truth)) ++swap_num_;
  axis_error_deg_.push_back(AxisErrorDeg(estimate, truth));
  const double true_length = truth[kNoseJoint].distance(truth[kTailBaseJoint]);
  // A truth whose ends coincide has no ratio, so this list can be shorter than the axis errors.
  if (true_length > 0) length_ratio_.push_back(estimate[kNoseJoint].distance(estimate[kTailBaseJoint]) / true_length);
}

// Counted apart from AddFrame: resolved_num_ takes in frames without a pose, resolved_found_
// leaves them out and is what the means and shares divide by.
void PoseMetrics::AddResolvedFrame(const Ogre::Vector3* resolved, const Ogre::Vector3* truth) {
  ++resolved_num_;
  if (resolved == nullptr) return;
  ++resolved_found_;
  if (IsSwap(resolved, truth)) ++resolved_swap_num_;
  const int* top = GetTopJoints();
  for (int i = 0; i < kTopJointNum; ++i) {
    const double error = resolved[top[i]].distance(truth[top[i]]);
    resolved_error_sum_ += error;
    if (IsBodyJoint(top[i])) resolved_body_error_sum_ += error;
  }
}

double PoseMetrics::ResolvedSwapShare() const {
  return resolved_found_ > 0 ? static_cast<double>(resolved_swap_num_) / resolved_found_ : 0.0;
}

double PoseMetrics::ResolvedMeanMm() const {
  // Each found frame added one error per top-view joint, hence the product as divisor.
  return resolved_found_ > 0 ? resolved_error_sum_ / (resolved_found_ * kTopJointNum) : 0.0;
}

double PoseMetrics::ResolvedBodyMeanMm() const {
  return resolved_found_ > 0 ? resolved_body_error_sum_ / (resolved_found_ * BodyJointNum()) : 0.0;
}

double PoseMetrics::AxisErrorMedian() const { return Median(axis_error_deg_); }
double PoseMetrics::AxisErrorP90() const { return Percentile(axis_error_deg_, 0.9); }
double PoseMetrics::LengthRatioMedian() const { return Median(length_ratio_); }

// Both limits count as within. The share is of the ratios kept, so missed frames do not lower it,
// unlike the millimetre shares in Summarize.
double PoseMetrics::LengthRatioWithin15() const {
  if (length_ratio_.empty()) return 0;
  const auto within = std::count_if(length_ratio_.begin(), length_ratio_.end(),
                                    [](double r) { return r >= 0.85 && r <= 1.15; });
  return static_cast<double>(within) / static_cast<double>(length_ratio_.size());
}

// Of the frames with an estimate: 20 frames, 2 missed and 3 swaps give 3 / 18, about 0.167.
double PoseMetrics::SwapShare() const {
  const int found = frame_num_ - missed_num_;
  return found > 0 ? static_cast<double>(swap_num_) / found : 0.0;
}

// Missed frames count too. Stays 0 until a processing time has been set.
double PoseMetrics::Fps() const { return seconds_ > 0 ? frame_num_ / seconds_ : 0.0; }

// A negative joint stands for all top-view joints pooled. Mean and median cover the errors there
// are, but the shares are of all frames: with 10 frames, 2 missed and 6 of the 8 errors at most 5
// mm, within_5mm is 0.6, not 0.75.
JointSummary PoseMetrics::Summarize(int joint, const std::vector<double>& errors) const {
  JointSummary s;
  s.joint = joint;
  // Also keeps a tally without frames from dividing by zero below.
  if (errors.empty()) return s;
  double sum = 0;
  int within5 = 0, within10 = 0;
  for (double e : errors) {
    sum += e;
    within5 += e <= 5.0 ? 1 : 0;
    within10 += e <= 10.0 ? 1 : 0;
  }
  const double all = static_cast<double>(frame_num_) * (joint < 0 ? kTopJointNum : 1);
  s.mean_mm = sum / static_cast<double>(errors.size());
  s.median_mm = Median(errors);
  s.within_5mm = within5 / all;
  s.within_10mm = within10 / all;
  return s;
}

// top_index is a place in the top-joint list; the summary returned carries the joint number.
JointSummary PoseMetrics::Joint(int top_index) const {
  assert(top_index >= 0 && top_index < kTopJointNum);
  return Summarize(GetTopJoints()[top_index], errors_[top_index]);
}

// Pools the single errors, so the median is that of all of them and not a median of the joints'
// medians.
JointSummary PoseMetrics::Overall() const {
  std::vector<double> all;
  for (const auto& errors : errors_) all.insert(all.end(), errors.begin(), errors.end());
  return Summarize(-1, all);
}

std::string PoseMetrics::Table() const {
  std::string out = Utility::AddToStr("%-6s %-14s %9s %11s %9s %9s\n", "joint", "name", "mean_mm",
                                      "median_mm", "<=5mm", "<=10mm");
  auto row = [&](const JointSummary& s) {
    // The string made by to_string lives until the whole call is done, so its c_str() stays valid
    // while the row is formatted.
    out += Utility::AddToStr("%-6s %-14s %9.2f %11.2f %8.1f%% %8.1f%%\n",
                             s.joint < 0 ? "all" : std::to_string(s.joint).c_str(),
                             s.joint < 0 ? "top-view" : GetJointName(s.joint), s.mean_mm, s.median_mm,
                             100 * s.within_5mm, 100 * s.within_10mm);
  };
  for (int i = 0; i < kTopJointNum; ++i) row(Joint(i));
  row(Overall());
  out += Utility::AddToStr("frames: %d (missed %d)  head/tail swaps: %d (%.1f%%)  fps: %.1f\n", frame_num_,
                           missed_num_, swap_num_, 100 * SwapShare(), Fps());
  out += Utility::AddToStr("body axis error: median %.1f deg, 90th percentile %.1f deg  "
                           "nose-tail base length / true: median %.2f, within 0.85-1.15 %.1f%%\n",
                           AxisErrorMedian(), AxisErrorP90(), LengthRatioMedian(), 100 * LengthRatioWithin15());
  // Left out when no resolved frame was added, as its zeros would read like a perfect score.
  if (resolved_num_ > 0) {
    out += Utility::AddToStr("after the orientation pass: head/tail swaps: %d (%.1f%%)  top-view mean error %.2f mm "
                             "(body without the tail's mid and tip %.2f mm)\n",
                             resolved_swap_num_, 100 * ResolvedSwapShare(), ResolvedMeanMm(), ResolvedBodyMeanMm());
  }
  return out;
}

void PoseMetrics::WriteCsv(const std::string& path) const {
  FILE* file = fopen(path.c_str(), "w");
  CHECK_COND_MSG(file != nullptr, "cannot write the error table %s", path.c_str());
  fprintf(file, "joint,name,mean_mm,median_mm,within_5mm,within_10mm,frames,missed,head_tail_swaps,fps\n");
  for (int i = 0; i < kTopJointNum; ++i) {
    const JointSummary s = Joint(i);
    // The four empty fields stand under frames, missed, head_tail_swaps and fps, which belong to
    // the whole run and are filled in the last row.
    fprintf(file, "%d,%s,%.3f,%.3f,%.4f,%.4f,,,,\n", s.joint, GetJointName(s.joint), s.mean_mm, s.median_mm,
            s.within_5mm, s.within_10mm);
  }
  const JointSummary s = Overall();
  fprintf(file, "all,top-view,%.3f,%.3f,%.4f,%.4f,%d,%d,%d,%.2f\n", s.mean_mm, s.median_mm, s.within_5mm,
          s.within_10mm, frame_num_, missed_num_, swap_num_, Fps());
  // The error flag has to be read while the stream is open. fclose writes out what is still
  // buffered, so a full disk may show only there; it comes first in the condition so that the file
  // is closed whatever the flag says.
  const bool ok = ferror(file) == 0;
  CHECK_COND_MSG(fclose(file) == 0 && ok, "error writing the error table %s", path.c_str());
}

namespace {

// The summary figures by name, in the order they are written.
std::vector<std::pair<std::string, double>> SummaryFigures(const PoseMetrics& m) {
  // One list for both summary files, so a figure added here appears in the CSV and the JSON.
  // Counts become doubles, which the JSON shows as 20.0 for 20.
  return {{"frames", m.FrameNum()},
          {"missed", m.MissedNum()},
          {"mean_error_top_view_mm", m.Overall().mean_mm},
          {"head_tail_swaps", m.SwapNum()},
          {"head_tail_swap_share", m.SwapShare()},
          {"resolved_frames", m.ResolvedNum()},
          {"resolved_head_tail_swaps", m.ResolvedSwapNum()},
          {"resolved_head_tail_swap_share", m.ResolvedSwapShare()},
          {"resolved_mean_error_top_view_mm", m.ResolvedMeanMm()},
          {"resolved_mean_error_body_mm", m.ResolvedBodyMeanMm()},
          {"axis_error_median_deg", m.AxisErrorMedian()},
          {"axis_error_p90_deg", m.AxisErrorP90()},
          {"length_ratio_median", m.LengthRatioMedian()},
          {"length_ratio_within_15pct", m.LengthRatioWithin15()},
          {"fps", m.Fps()}};
}

}  // namespace

void PoseMetrics::WriteSummaryCsv(const std::string& path) const {
  FILE* file = fopen(path.c_str(), "w");
  CHECK_COND_MSG(file != nullptr, "cannot write the summary %s", path.c_str());
  fprintf(file, "figure,value\n");
  for (const auto& [name, value] : SummaryFigures(*this)) fprintf(file, "%s,%.6g\n", name.c_str(), value);
  const bool ok = ferror(file) == 0;
  CHECK_COND_MSG(fclose(file) == 0 && ok, "error writing the summary %s", path.c_str());
}

void PoseMetrics::WriteJson(const std::string& path) const {
  nlohmann::json json;
  for (const auto& [name, value] : SummaryFigures(*this)) json[name] = value;
  // Per frame too, so that figures over several captures can be pooled frame by frame.
  json["axis_error_deg_per_frame"] = axis_error_deg_;
  // Missed frames have no entry in either list, so a place in them is not a frame number.
  json["length_ratio_per_frame"] = length_ratio_;
  std::ofstream out(path);
  out << json.dump(2) << "\n";
  // Closing flushes the stream, so a failed write, like a failed open, is seen by the check that
  // follows.
  out.close();
  CHECK_COND_MSG(out.good(), "cannot write the summary %s", path.c_str());
}

void PoseMetrics::WriteChart(const std::string& path) const {
  // Bars of the mean error per joint with the median as a dark tick, the
  // overall mean as the last bar, and guide lines at 5 mm and 10 mm.
  const int width = 960, height = 540, left = 70, right = 20, top = 50, bottom = 130;
  cv::Mat chart(height, width, CV_8UC3, cv::Scalar(255, 255, 255));
  const int bars = kTopJointNum + 1;
  std::vector<JointSummary> rows;
  for (int i = 0; i < kTopJointNum; ++i) rows.push_back(Joint(i));
  rows.push_back(Overall());
  // Starting at 10 keeps both guide lines on the chart however small the errors are.
  double top_mm = 10;
  for (const JointSummary& s : rows) top_mm = std::max(top_mm, std::max(s.mean_mm, s.median_mm));
  // A tenth of headroom, then up to a multiple of 5: a largest figure of 23.4 gives 25.74 and so
  // 30, and the least, 10, gives 15.
  top_mm = 5.0 * std::ceil(top_mm * 1.1 / 5.0);
  const int plot_h = height - top - bottom, plot_w = width - left - right;
  // Image rows grow downwards, so the height is taken off the plot's bottom edge. With a plot 360
  // high and a top of 30 mm, 10 mm is 120 pixels up, at row 290.
  auto y_of = [&](double mm) { return top + plot_h - static_cast<int>(plot_h * mm / top_mm + 0.5); };
  const cv::Scalar black(0, 0, 0), grey(200, 200, 200);

  const int font = cv::FONT_HERSHEY_SIMPLEX;
  cv::putText(chart, "3D error per top-view joint (mm): bar = mean, tick = median", cv::Point(left, 30), font,
              0.6, black, 1, cv::LINE_AA);
  // Keeps the number of lines readable: a top of 15 mm steps by 2.5, 30 by 5, and 120 by 10 *
  // ceil(1.2) = 20.
  const double step = top_mm <= 20 ? 2.5 : top_mm <= 50 ? 5 : 10 * std::ceil(top_mm / 100);
  // The small allowance keeps the topmost line should the running sum round a little above top_mm.
  for (double mm = 0; mm <= top_mm + 1e-9; mm += step) {
    cv::line(chart, cv::Point(left, y_of(mm)), cv::Point(width - right, y_of(mm)), grey, 1);
    cv::putText(chart, Utility::AddToStr("%.1f", mm), cv::Point(8, y_of(mm) + 5), font, 0.45, black, 1,
                cv::LINE_AA);
  }
  // Drawn after the grey grid, which has lines at the same heights on some scales and would
  // otherwise cover them.
  for (double mm : {5.0, 10.0}) {
    cv::line(chart, cv::Point(left, y_of(mm)), cv::Point(width - right, y_of(mm)), cv::Scalar(0, 0, 220), 1);
  }
  // Whole pixels, with the remainder left blank at the right. Twelve joints and the overall bar
  // share 870 pixels as 66 each; a sixth, 11, is left free on either side, so the first bar runs
  // from 81 to 125.
  const int slot = plot_w / bars;
  for (int b = 0; b < bars; ++b) {
    const JointSummary& s = rows[b];
    const int x0 = left + b * slot + slot / 6, x1 = left + (b + 1) * slot - slot / 6;
    const cv::Scalar fill = s.joint < 0 ? cv::Scalar(60, 140, 60) : cv::Scalar(200, 130, 40);
    cv::rectangle(chart, cv::Point(x0, y_of(s.mean_mm)), cv::Point(x1, y_of(0)), fill, cv::FILLED);
    cv::line(chart, cv::Point(x0 - 3, y_of(s.median_mm)), cv::Point(x1 + 3, y_of(s.median_mm)), black, 2);
    cv::putText(chart, Utility::AddToStr("%.1f", s.mean_mm), cv::Point(x0, y_of(s.mean_mm) - 5), font, 0.4,
                black, 1, cv::LINE_AA);
    // The label runs upwards under its bar: drawn level, then turned.
    const std::string label = s.joint < 0 ? "all" : Utility::AddToStr("%d %s", s.joint, GetJointName(s.joint));
    // The canvas is as wide as the label may be tall once turned: 120 pixels, with longer text cut
    // off. Placed from row 415 it ends at 535, inside the 540 of the chart, as the cut-out
    // rectangle below must.
    cv::Mat text(22, bottom - 10, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::putText(text, label, cv::Point(2, 16), font, 0.5, black, 1, cv::LINE_AA);
    cv::Mat turned;
    cv::rotate(text, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
    const int tx = (x0 + x1) / 2 - turned.cols / 2;
    // The cut-out shares the chart's pixels and has the label's size and type, so copyTo writes
    // into the chart itself.
    turned.copyTo(chart(cv::Rect(tx, height - bottom + 5, turned.cols, turned.rows)));
  }
  // The axes come last so that bars and grid lines do not paint over them.
  cv::line(chart, cv::Point(left, top), cv::Point(left, y_of(0)), black, 1);
  cv::line(chart, cv::Point(left, y_of(0)), cv::Point(width - right, y_of(0)), black, 1);
  // imwrite picks the image format from the path's extension.
  CHECK_COND_MSG(cv::imwrite(path, chart), "cannot write the error chart %s", path.c_str());
}

}  // namespace Evaluation
