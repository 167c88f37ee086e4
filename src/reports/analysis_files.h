// The analysis files written beside the joint files of a tracked recording:
// measures.csv, summary.csv, joints_filtered.csv and the groups filtered/ and
// measures/ added to joints.h5. Each writer reports a failure with the file's
// name in *error; text files are written to a temporary name and renamed, so
// a failed write leaves no half-written file behind.
#ifndef MOUSE_POSE_REPORTS_ANALYSIS_FILES_H_
#define MOUSE_POSE_REPORTS_ANALYSIS_FILES_H_

#include <string>
#include <vector>

#include "measures/measures.h"
#include "measures/summary.h"
#include "util/text_file.h"
#include "tracking/tracked_frame.h"

namespace Reports {

// One row per frame, the columns of Measures::MeasureColumns(); NaN as empty.
std::string MeasuresCsv(const std::vector<Measures::FrameMeasures>& measures);
// The header row of SummaryColumns() and one row of values.
std::string SummaryCsv(const Measures::RecordingSummary& summary);

// joints_filtered.csv: the layout of joints.csv.
bool WriteFilteredCsv(const std::string& path, const std::vector<Tracking::TrackedFrame>& filtered,
                      std::string* error);

// Adds filtered/position_mm [N,12,3], filtered/pixel [N,12,2],
// filtered/likelihood [N,12] (0 where a gap was filled, NaN where missing)
// and measures/<column> [N] (float32, with units) to an existing joints.h5.
// The groups of an earlier call are replaced.
bool AddAnalysisToH5(const std::string& path, const std::vector<Tracking::TrackedFrame>& filtered,
                     const std::vector<Measures::FrameMeasures>& measures, std::string* error);

}  // namespace Reports

#endif  // MOUSE_POSE_REPORTS_ANALYSIS_FILES_H_
