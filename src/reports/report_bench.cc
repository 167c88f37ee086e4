// The analysis of an hour of tracking (108,000 frames at 30 frames/s): the
// filter, measures and figures alone, and everything WriteAnalysis writes
// (CSV files, the HDF5 groups, four pictures and report.html).
#include <benchmark/benchmark.h>

#include "measures/filter.h"
#include "measures/measures.h"
#include "measures/measures_testutil.h"
#include "measures/summary.h"
#include "measures/time_base.h"
#include "reports/recording_analysis.h"
#include "reports/reports_testutil.h"
#include "tracking/joint_files.h"
#include "util/test_config.h"

namespace {

constexpr int kHourFrames = 3600 * 30;

// The circle walk with a millimetre or two of noise on every joint.
std::vector<Measures::Silhouette>* HourShapes() {
  // Empty until Hour() has run for the first time and filled it, so a benchmark must call Hour()
  // before it reads the shapes.
  static std::vector<Measures::Silhouette> shapes;
  return &shapes;
}

// Built once on the first call and shared by both benchmarks, outside their timed loops.
const std::vector<Tracking::TrackedFrame>& Hour() {
  static const std::vector<Tracking::TrackedFrame> rows = [] {
    auto walk = testing_util::CircleWalk(kHourFrames, HourShapes());
    // A fixed seed gives the same noise in every run, so timings compare like with like.
    cv::RNG rng(5);
    for (auto& row : walk) {
      for (auto& j : row.joints) j.camera_mm += cv::Point3f(rng.gaussian(1.5), rng.gaussian(1.5), rng.gaussian(1.5));
    }
    return walk;
  }();
  return rows;
}

void BM_MeasuresHour(benchmark::State& state) {
  const auto& rows = Hour();
  // The arena is handed over ready-made, so the search for it is not part of this timing.
  const Measures::Arena arena = testing_util::TestArena();
  const std::vector<Measures::Silhouette>& shapes = *HourShapes();
  const Reports::AnalysisOptions options;
  for (auto _ : state) {
    const auto filtered = Measures::FilterJoints(rows, options.filter);
    const auto measures = Measures::ComputeMeasures(filtered, shapes, &arena, options.measures);
    // Keeps the compiler from dropping the work, as the result is not used otherwise.
    benchmark::DoNotOptimize(Measures::Summarize(rows, measures, &arena, options.measures, 0.1f));
  }
}
BENCHMARK(BM_MeasuresHour)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteAnalysisHour(benchmark::State& state) {
  const auto& rows = Hour();
  const std::string dir = testing_util::MakeTempDir();
  std::string error;
  // WriteAnalysis adds its groups to an existing joints.h5, so the file is written and closed
  // before the timed loop.
  Tracking::JointsH5Writer h5;
  h5.Open(dir + "/joints.h5", &error);
  for (const auto& row : rows) h5.Write(row);
  h5.Close(&error);
  const cv::Mat background = testing_util::TestBackground();
  const std::vector<Measures::Silhouette>& shapes = *HourShapes();
  nlohmann::json summary;
  for (auto _ : state) {
    // Reset in every round; otherwise "outputs" would grow by the names of all analysis files each
    // time.
    summary = {{"recording", "hour"}, {"status", "ok"}, {"outputs", nlohmann::json::array()}};
    if (!Reports::WriteAnalysis(rows, shapes, background, dir, Reports::AnalysisOptions(), &summary, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  // These are the times of the last round only. WriteAnalysis fills in "analysis" even when it
  // returns false, so the entries are there after the break too.
  state.counters["report_s"] = summary["analysis"]["seconds_report"].get<double>();
  state.counters["measures_s"] = summary["analysis"]["seconds_measures"].get<double>();
}
BENCHMARK(BM_WriteAnalysisHour)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
