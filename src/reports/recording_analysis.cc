/*
 * Takes a finished recording from tracked rows to its result files. WriteAnalysis runs the stages
 * in a fixed order, because each uses the one before: arena, filtered joints, per-frame measures,
 * summary figures, then the files, pictures and report. The helpers turn those results into JSON
 * entries and report content. The caller's summary is filled on the way and is also read back for
 * the report's title and status. The first write that fails skips the remaining ones.
 */
#include "reports/recording_analysis.h"

#include <chrono>
#include <filesystem>

#include <opencv2/imgcodecs.hpp>

#include "measures/arena.h"
#include "measures/summary.h"
#include "reports/analysis_files.h"
#include "reports/html_report.h"
#include "reports/plots.h"

namespace Reports {

namespace {

using Clock = std::chrono::steady_clock;

// An arena that was not found gives only "found" and "error", so a reader has to check "found"
// before using the other keys.
nlohmann::json ArenaJson(const Measures::Arena* arena, const std::string& error) {
  if (arena == nullptr) return {{"found", false}, {"error", error}};
  nlohmann::json outline = nlohmann::json::array();
  for (const cv::Point2f& p : arena->outline_mm) outline.push_back({p.x, p.y});
  return {{"found", true},
          {"width_mm", arena->width_mm},
          {"length_mm", arena->length_mm},
          {"centre_mm", {arena->centre_mm.x, arena->centre_mm.y}},
          {"floor_plane", {{"a", arena->a}, {"b", arena->b}, {"c_mm", arena->c}, {"form", "Z = a X + b Y + c"}}},
          {"floor_share", arena->floor_share},
          {"outline_mm", outline}};
}

nlohmann::json BehaviourJson(const Measures::RecordingSummary& s, const AnalysisOptions& o) {
  nlohmann::json j;
  // Values and columns are matched by index, so both lists must have the same order and length.
  const std::vector<double> values = Measures::SummaryValues(s);
  const auto& columns = Measures::SummaryColumns();
  for (size_t i = 0; i < columns.size(); ++i) {
    // JSON has no NaN or infinity, so a figure that could not be computed is stored as null.
    j[columns[i]] = std::isfinite(values[i]) ? nlohmann::json(values[i]) : nlohmann::json(nullptr);
  }
  const auto& f = o.filter;
  const auto& m = o.measures;
  // Stored next to the figures, so they can be read together with the thresholds and windows that
  // produced them.
  j["settings"] = {{"likelihood_min", f.likelihood_min}, {"outlier_mm", f.outlier_mm},
                   {"outlier_window_frames", f.outlier_window}, {"max_gap_frames", f.max_gap},
                   {"sg_window_frames", f.sg_window}, {"sg_order", f.sg_order},
                   {"moving_speed_mm_s", m.moving_speed_mm_s}, {"wall_zone_mm", m.wall_zone_mm},
                   {"centre_fraction", m.centre_fraction}, {"rear_height_ratio", m.rear_height_ratio},
                   {"rear_min_frames", m.rear_min_frames}};
  return j;
}

std::string Figure(double v, const char* format) { return std::isfinite(v) ? cv::format(format, v) : "-"; }

// Recording, status and frame count come from the JSON, with a default if the key is absent; the
// other figures come from the summary struct. Units are converted for reading: 12340 mm is shown
// as "12.34 m", and shares are multiplied by 100.
ReportContent Content(const nlohmann::json& summary, const Measures::RecordingSummary& s, const AnalysisOptions& o) {
  ReportContent c;
  c.title = "Tracked recording " + summary.value("recording", std::string("?"));
  c.status = summary.value("status", std::string("ok"));
  c.figures = {
      {"frames tracked", std::to_string(summary.value("frames_tracked", 0))},
      {"duration", Figure(s.duration_s, "%.1f s")},
      {"distance travelled", Figure(s.distance_mm / 1000, "%.2f m")},
      {"mean speed", Figure(s.mean_speed_mm_s, "%.1f mm/s")},
      {"maximum speed", Figure(s.max_speed_mm_s, "%.1f mm/s")},
      {cv::format("time moving (above %.0f mm/s)", o.measures.moving_speed_mm_s), Figure(s.moving_time_s, "%.1f s")},
      {"rears", std::to_string(s.rears)},
      {"time rearing", Figure(s.rear_time_s, "%.1f s")},
      {"time in the centre", Figure(s.centre_time_s, "%.1f s")},
      {cv::format("time near the walls (within %.0f mm)", o.measures.wall_zone_mm), Figure(s.wall_time_s, "%.1f s")},
      {"frames with a low-likelihood pose", Figure(100 * s.low_likelihood_share, "%.1f %%")},
      {"frames without a pose", Figure(100 * s.missing_share, "%.1f %%")},
      {"arena", std::isfinite(s.arena_width_mm) ? cv::format("%.0f x %.0f mm", s.arena_length_mm, s.arena_width_mm)
                                                : std::string("not found")},
  };
  return c;
}

// Encodes and writes one picture, keeping its PNG bytes for the report.
bool WritePicture(const std::string& dir, const std::string& id, const std::string& caption, const cv::Mat& image,
                  ReportContent* content, std::string* error) {
  // The id serves both as the picture's id in the report and as the name of its PNG file.
  ReportPicture picture{id, caption, {}};
  const std::string path = dir + "/" + id + ".png";
  if (!cv::imencode(".png", image, picture.png) ||
      !Utility::WriteFileWhole(path, std::string(picture.png.begin(), picture.png.end()), error)) {
    // A failed imencode leaves no message, so an empty *error is taken to mean that. This needs
    // *error to be empty when the function is called.
    if (error->empty()) *error = path + ": cannot be encoded";
    return false;
  }
  // Reached only after the file is written, so the report holds no picture that is missing on
  // disk.
  content->pictures.push_back(std::move(picture));
  return true;
}

}  // namespace

// Reports one problem at a time: the measure options are checked only once the filter options
// pass.
std::string CheckAnalysisOptions(const AnalysisOptions& options) {
  std::string error = Measures::CheckFilterOptions(options.filter);
  return error.empty() ? Measures::CheckMeasureOptions(options.measures) : error;
}

// These names must match what WriteAnalysis writes, including the picture ids with ".png" added.
// joints.h5 is not listed, because the analysis only adds to it.
const std::vector<std::string>& AnalysisFiles() {
  static const std::vector<std::string> files = {"joints_filtered.csv", "measures.csv", "summary.csv",
                                                 "trajectory.png",      "occupancy.png", "speed.png",
                                                 "rearing.png",         "report.html"};
  return files;
}

bool WriteAnalysis(const std::vector<Tracking::TrackedFrame>& rows, const std::vector<Measures::Silhouette>& shapes,
                   const cv::Mat& background, const std::string& dir, const AnalysisOptions& options,
                   nlohmann::json* summary, std::string* error) {
  const Clock::time_point start = Clock::now();
  Measures::Arena found;
  std::string arena_error;
  // Points to the local `found`, or is null without an arena. The later stages and the drawing
  // functions take the null as "no arena", so a failed search does not end the analysis.
  const Measures::Arena* arena = Measures::FindArena(background, &found, &arena_error) ? &found : nullptr;
  const std::vector<Tracking::TrackedFrame> filtered = Measures::FilterJoints(rows, options.filter);
  const std::vector<Measures::FrameMeasures> measures =
      Measures::ComputeMeasures(filtered, shapes, arena, options.measures);
  // Gets the unfiltered rows as well as the measures, along with the likelihood limit from the
  // filter options.
  const Measures::RecordingSummary figures =
      Measures::Summarize(rows, measures, arena, options.measures, options.filter.likelihood_min);
  (*summary)["arena"] = ArenaJson(arena, arena_error);
  (*summary)["behaviour"] = BehaviourJson(figures, options);
  // Taken before the first file is written, so it covers the computing alone.
  const double analysis_seconds = std::chrono::duration<double>(Clock::now() - start).count();

  // The chain stops at the first failure, which keeps that file's message in *error. joints.h5
  // must already be complete and closed here.
  bool ok = WriteFilteredCsv(dir + "/joints_filtered.csv", filtered, error) &&
            Utility::WriteFileWhole(dir + "/measures.csv", MeasuresCsv(measures), error) &&
            Utility::WriteFileWhole(dir + "/summary.csv", SummaryCsv(figures), error) &&
            AddAnalysisToH5(dir + "/joints.h5", filtered, measures, error);
  // Starts after the CSV and HDF5 writes, so the seconds for measures and report add up to less
  // than the total.
  const Clock::time_point report_start = Clock::now();
  ReportContent content = Content(*summary, figures, options);
  const float fraction = options.measures.centre_fraction;
  // With ok already false, no picture is even drawn, since the arguments are evaluated only when
  // their call is reached.
  ok = ok &&
       WritePicture(dir, "trajectory", "Path of the body's centroid over the arena, coloured by time",
                    DrawTrajectory(measures, arena, fraction), &content, error) &&
       WritePicture(dir, "occupancy", "Occupancy of the floor", DrawOccupancy(measures, arena), &content, error) &&
       WritePicture(dir, "speed", "Speed over time", DrawSpeedStrip(measures, options.measures.moving_speed_mm_s),
                    &content, error) &&
       WritePicture(dir, "rearing", "Rearing over time", DrawRearingStrip(measures), &content, error) &&
       Utility::WriteFileWhole(dir + "/report.html", ReportHtml(content), error);
  (*summary)["analysis"] = {
      {"seconds_measures", analysis_seconds},
      {"seconds_report", std::chrono::duration<double>(Clock::now() - report_start).count()},
      {"seconds_total", std::chrono::duration<double>(Clock::now() - start).count()}};
  // The names are added only when everything was written. After a failure some of the files may
  // exist without being listed.
  if (ok) {
    for (const std::string& file : AnalysisFiles()) (*summary)["outputs"].push_back(file);
  }
  return ok;
}

}  // namespace Reports
