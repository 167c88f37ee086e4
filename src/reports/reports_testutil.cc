/*
 * Builds a synthetic walk row by row and, on request, takes such rows through the real file writer
 * and analysis in a new directory. The summary starts with the entries the analysis expects from
 * its caller and comes back completed.
 */
#include "reports/reports_testutil.h"

#include <cmath>

#include "measures/measures_testutil.h"
#include "measures/time_base.h"
#include "reports/recording_analysis.h"
#include "tracking/joint_files.h"
#include "util/test_config.h"

namespace testing_util {

std::vector<Tracking::TrackedFrame> CircleWalk(int n, std::vector<Measures::Silhouette>* shapes) {
  constexpr double kPi = 3.14159265358979323846;
  // Angular speed is speed over radius: 200 / 150 is about 1.33 radians per second.
  const double radius = 150, omega = 200 / radius;
  std::vector<Tracking::TrackedFrame> rows;
  double angle = 0;
  for (int i = 0; i < n; ++i) {
    // With n = 100, frames 25 to 49 are paused and 50 to 59 rearing. The angle stands still in
    // both, so the walk resumes where it stopped.
    const bool paused = i >= n / 4 && i < n / 2;
    const bool rearing = i >= n / 2 && i < n * 6 / 10;
    if (!paused && !rearing && i > 0) angle += omega / Measures::kFrameRate;
    // The heading is the angle plus 90 degrees, the tangent of the circle in the walking
    // direction.
    rows.push_back(MakeRow(100 + i, static_cast<float>(radius * std::cos(angle)),
                           static_cast<float>(radius * std::sin(angle)), static_cast<float>((angle + kPi / 2) * 180 / kPi),
                           rearing ? 60.0f : 0.0f));
    if (shapes != nullptr) shapes->push_back(MakeShape(rearing));
  }
  return rows;
}

std::string AnalysedRecording(const std::vector<Tracking::TrackedFrame>& rows,
                              const std::vector<Measures::Silhouette>& shapes, nlohmann::json* summary, bool* ok,
                              std::string* error) {
  const std::string dir = MakeTempDir();
  // Closed before WriteAnalysis, which adds to the same file; if opening or closing fails, the
  // analysis is not run.
  Tracking::JointsH5Writer h5;
  *ok = h5.Open(dir + "/joints.h5", error);
  for (const auto& row : rows) h5.Write(row);
  *ok = h5.Close(error) && *ok;
  (*summary)["recording"] = "made-up/circle";
  (*summary)["status"] = "ok";
  (*summary)["frames_tracked"] = rows.size();
  (*summary)["outputs"] = nlohmann::json::array({"joints.h5"});
  *ok = *ok && Reports::WriteAnalysis(rows, shapes, TestBackground(), dir, Reports::AnalysisOptions(), summary, error);
  return dir;
}

}  // namespace testing_util
