// What a lab analyses from a tracked recording, written beside its joint
// files once the rows are final: the arena (from the background model), the
// filtered joints, the per-frame measures, the recording's figures and the
// pictures, and report.html holding them all.
//
// Files: joints_filtered.csv, measures.csv, summary.csv, trajectory.png,
// occupancy.png, speed.png, rearing.png, report.html, and the groups
// filtered/ and measures/ added to joints.h5. summary.json (owned by the
// caller) gets "arena", "behaviour" and "analysis" entries.
//
// A background without a recognisable floor is not an error: the measures
// that need the arena are left empty and summary.json says why. A file that
// cannot be written is: WriteAnalysis returns false with the file's name.
#ifndef MOUSE_POSE_REPORTS_RECORDING_ANALYSIS_H_
#define MOUSE_POSE_REPORTS_RECORDING_ANALYSIS_H_

#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "measures/filter.h"
#include "measures/measures.h"
#include "measures/silhouette.h"
#include "tracking/tracked_frame.h"

namespace Reports {

struct AnalysisOptions {
  Measures::FilterOptions filter;
  Measures::MeasureOptions measures;
};

// "" if usable, else what is wrong.
std::string CheckAnalysisOptions(const AnalysisOptions& options);

// The files WriteAnalysis writes into an output directory (to clear those of
// an earlier run).
const std::vector<std::string>& AnalysisFiles();

// rows: the final tracked rows (joints.csv and joints.h5 already written and
// closed); shapes: one silhouette per row; background: the empty cage's depth
// (CV_16UC1). summary: summary.json's content so far, completed here.
bool WriteAnalysis(const std::vector<Tracking::TrackedFrame>& rows, const std::vector<Measures::Silhouette>& shapes,
                   const cv::Mat& background, const std::string& output_dir, const AnalysisOptions& options,
                   nlohmann::json* summary, std::string* error);

}  // namespace Reports

#endif  // MOUSE_POSE_REPORTS_RECORDING_ANALYSIS_H_
