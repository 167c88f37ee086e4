/*
 * Scores a tracked session's speed, heading, rearing and distance against the ground truth of a
 * synthetic capture. ScoreBehaviour loads both CSV files with ReadColumns, turns the true joints
 * into tracked rows with TrueRows and puts them through ComputeMeasures, so the expected values
 * come from measure code rather than from a stored table. True rows, expected measures and tracked
 * columns share the row index of measures.csv, whereas the true rearing state is looked up by
 * frame number.
 */
#include "evaluation/behaviour_eval.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "measures/measures.h"
#include "measures/summary.h"
#include "synth/ground_truth.h"
#include "util/utility.h"

namespace Evaluation {

namespace {

// A CSV of numbers with a header row, as columns by name; empty cells are NaN.
bool ReadColumns(const std::string& path, std::map<std::string, std::vector<double>>* columns, std::string* error) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) {
    *error = path + ": cannot be read";
    return false;
  }
  std::vector<std::string> names;
  std::stringstream header(line);
  for (std::string name; std::getline(header, name, ',');) names.push_back(name);
  for (int row = 2; std::getline(in, line); ++row) {
    // The added comma keeps an empty last cell: "1,2," would otherwise yield two cells instead of
    // three. Cells beyond the header's names are ignored.
    std::stringstream cells(line + ",");
    std::string cell;
    for (size_t c = 0; c < names.size(); ++c) {
      if (!std::getline(cells, cell, ',')) {
        *error = Utility::AddToStr("%s: line %d has fewer than %zu cells", path.c_str(), row, names.size());
        return false;
      }
      char* end = nullptr;
      const double v = cell.empty() ? NAN : std::strtod(cell.c_str(), &end);
      // The whole cell must be consumed, so "12x" is an error. `end` is still null for an empty
      // cell, hence the test before it.
      if (!cell.empty() && *end != '\0') {
        *error = Utility::AddToStr("%s: line %d: '%s' is not a number", path.c_str(), row, cell.c_str());
        return false;
      }
      (*columns)[names[c]].push_back(v);
    }
  }
  return true;
}

// Takes a copy because nth_element reorders it. The index is rounded down without interpolation:
// the median of 4 values is index 1, the second smallest. NaN would upset the ordering, so callers
// filter before they collect.
double Quantile(std::vector<double> v, double quantile) {
  if (v.empty()) return NAN;
  auto at = v.begin() + static_cast<long>(quantile * (v.size() - 1));
  std::nth_element(v.begin(), at, v.end());
  return *at;
}

// The true joints of the given frames as tracked rows.
std::vector<Tracking::TrackedFrame> TrueRows(const synth::GroundTruth& truth, const std::vector<int>& frames) {
  std::vector<Tracking::TrackedFrame> rows;
  const int* top = GetTopJoints();
  for (int f : frames) {
    Tracking::TrackedFrame row;
    row.frame = f;
    // The range test must come before the lookup. A frame outside the truth still gets a row,
    // without a mouse, so that rows and `frames` stay aligned.
    row.has_mouse = f >= 0 && f < truth.frame_count && truth.has_mouse[f];
    for (int j = 0; j < kTopJointNum && row.has_mouse; ++j) {
      // `top` maps the top-view joint index to the index in the full skeleton.
      const Ogre::Vector3& p = truth.joints[f].joints[top[j]];
      row.joints[j].found = true;
      row.joints[j].likelihood = 1;
      row.joints[j].camera_mm = cv::Point3f(p.x, p.y, p.z);
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

bool ScoreBehaviour(const std::string& capture_dir, const std::string& tracked_dir, BehaviourScore* score,
                    std::string* error) {
  *score = BehaviourScore();
  std::map<std::string, std::vector<double>> tracked, state;
  if (!ReadColumns(tracked_dir + "/measures.csv", &tracked, error) ||
      !ReadColumns(capture_dir + "/" + synth::kBehaviourFname, &state, error)) {
    return false;
  }
  // Checked up front because operator[] on the map would quietly insert an empty column, and the
  // loop below would then index past its end.
  for (const char* name : {"frame", "speed_mm_s", "heading_deg", "rearing", "centroid_x_mm", "centroid_y_mm"}) {
    if (!tracked.count(name)) {
      *error = tracked_dir + "/measures.csv: no column " + name;
      return false;
    }
  }
  if (!state.count("rearing")) {
    *error = capture_dir + "/" + synth::kBehaviourFname + ": no column rearing";
    return false;
  }
  // The ground truth's own reader stops the program on a broken file; a
  // capture that is not synthetic at all is an ordinary error here.
  if (!synth::IsSyntheticCapture(capture_dir)) {
    *error = capture_dir + "/" + synth::kMetaFname + ": cannot be read (not a synthetic capture)";
    return false;
  }
  const synth::GroundTruth truth = synth::ReadGroundTruth(capture_dir);
  std::vector<int> frames;
  for (double f : tracked["frame"]) frames.push_back(static_cast<int>(f));
  Measures::Arena floor;
  floor.c = truth.floor_depth;
  const Measures::MeasureOptions options;
  const auto true_rows = TrueRows(truth, frames);
  const auto expected = Measures::ComputeMeasures(true_rows, {}, &floor, options);
  std::vector<double> ratios, errors, headings;
  int both_found = 0;
  std::vector<Measures::FrameMeasures> as_tracked(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    // Filled before the skip below, so the tracked distance also takes in frames where the truth
    // has no mouse.
    as_tracked[i].frame = frames[i];
    as_tracked[i].x_mm = static_cast<float>(tracked["centroid_x_mm"][i]);
    as_tracked[i].y_mm = static_cast<float>(tracked["centroid_y_mm"][i]);
    if (!true_rows[i].has_mouse) continue;
    ++score->frames;
    const double v_true = expected[i].speed_mm_s, v = tracked["speed_mm_s"][i];
    // The threshold keeps tiny true speeds out of the divisor, and a NaN true speed fails it as
    // well.
    if (v_true > options.moving_speed_mm_s && std::isfinite(v)) {
      ++score->moving_frames;
      ratios.push_back(v / v_true);
      // A tracked 80 mm/s against a true 100 gives the ratio 0.8 and the error 0.2.
      errors.push_back(std::abs(v / v_true - 1));
    }
    const double h = tracked["heading_deg"][i];
    if (std::isfinite(h) && std::isfinite(expected[i].heading_deg)) {
      // The remainder wraps the difference into -180 to 180: 350 against 10 degrees gives 340,
      // then -20, so the error is 20.
      headings.push_back(std::abs(std::remainder(h - expected[i].heading_deg, 360.0)));
    }
    const int f = frames[i];
    // Frames past the end of the state file count as not rearing, and so does an empty cell, since
    // NaN > 0.5 is false.
    const bool rear_true = f < static_cast<int>(state["rearing"].size()) && state["rearing"][f] > 0.5;
    const bool rear_found = tracked["rearing"][i] > 0.5;
    score->rear_true_frames += rear_true;
    score->rear_detected_frames += rear_found;
    score->rear_both_frames += rear_true && rear_found;
    // An empty centroid cell means the tracker has no position there; such frames are left out of
    // rear_recall_found but still lower rear_recall.
    const bool found = std::isfinite(tracked["centroid_x_mm"][i]);
    score->rear_true_found_frames += rear_true && found;
    both_found += rear_true && rear_found && found;
    // A true step counts only between consecutive frame numbers with a position in both rows,
    // tracked and expected, so distance lost in tracking gaps stays out of this sum.
    if (i > 0 && frames[i] == frames[i - 1] + 1 && std::isfinite(as_tracked[i].x_mm) &&
        std::isfinite(as_tracked[i - 1].x_mm) && std::isfinite(expected[i].x_mm) && std::isfinite(expected[i - 1].x_mm)) {
      score->distance_true_found_mm += std::hypot(expected[i].x_mm - expected[i - 1].x_mm, expected[i].y_mm - expected[i - 1].y_mm);
    }
  }
  score->speed_ratio_median = Quantile(ratios, 0.5);
  score->speed_error_median = Quantile(errors, 0.5);
  score->heading_error_median_deg = Quantile(headings, 0.5);
  score->heading_error_p90_deg = Quantile(headings, 0.9);
  // With nothing detected the precision is undefined and reported as NaN, not 0; the recalls do
  // the same when there is no true rearing to find.
  score->rear_precision = score->rear_detected_frames ? double(score->rear_both_frames) / score->rear_detected_frames : NAN;
  score->rear_recall = score->rear_true_frames ? double(score->rear_both_frames) / score->rear_true_frames : NAN;
  score->distance_true_mm = Measures::Summarize(true_rows, expected, &floor, options, 0).distance_mm;
  score->distance_tracked_mm = Measures::Summarize({}, as_tracked, nullptr, options, 0).distance_mm;
  // Relative and signed: 110 mm tracked against 100 mm true gives 0.1, and a negative value means
  // too short a path.
  score->distance_error = score->distance_tracked_mm / score->distance_true_mm - 1;
  score->distance_error_found = score->distance_tracked_mm / score->distance_true_found_mm - 1;
  score->rear_recall_found =
      score->rear_true_found_frames ? double(both_found) / score->rear_true_found_frames : NAN;
  return true;
}

}  // namespace Evaluation
