// mouse_pose eval: runs the estimator on a labelled capture and reports its
// accuracy per top-view joint (table, CSV and chart), head/tail swaps before
// and after the orientation pass and the body figures (a summary CSV beside
// the CSV, and JSON on request).
#include <cstdio>
#include <memory>
#include <string>

#include "apps/tool/commands.h"
#include "estimation/poser.h"
#include "evaluation/evaluator.h"
#include "synth/ground_truth.h"
#include "util/check.h"
#include "util/config.h"
#include "util/utility.h"

namespace {

// Empty paths mean not given. The callback then takes the capture and CSV paths from the
// configuration and derives the chart path from the CSV path, while an empty json means that no
// JSON is written.
struct EvalArgs {
  std::string capture;
  std::string csv;
  std::string chart;
  std::string json;
  int frames = 0;
  bool quiet = false;
  SearchFlags search;
};

std::string ParentDir(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The CSV path with its extension replaced by `ending` (".png", "_summary.csv").
std::string SiblingPath(const std::string& csv, const std::string& ending) {
  // A dot before the last slash belongs to a directory name: "run.1/errors" has no extension, so
  // ".png" is appended to give "run.1/errors.png".
  const size_t dot = csv.find_last_of('.');
  const size_t slash = csv.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return csv + ending;
  return csv.substr(0, dot) + ending;
}

}  // namespace

// Only registers the options; the work is in the callback, which runs while RunTool parses the
// command line. ctx is held by reference and must outlive that parse.
void AddEvalCommand(CLI::App& app, ToolContext& ctx) {
  // The options are bound to fields of this object and filled after this function has returned.
  // The callback's copy of the pointer keeps it alive until then.
  auto args = std::make_shared<EvalArgs>();
  CLI::App* cmd = app.add_subcommand(
      "eval",
      "Run the estimator headless on a labelled capture and report the 3D error of each top-view joint, "
      "head/tail swaps per frame and after the orientation pass over the capture, the body-axis error, the "
      "estimated/true nose-to-tail-base length and frames per second of background removal, mouse extraction "
      "and estimation (table, CSV, summary CSV and PNG chart). Frames 0-98 teach the background; frames from "
      "100 on are scored");
  cmd->add_option("--capture", args->capture,
                  "Capture directory with ground truth (default: the configuration's capture_path)");
  cmd->add_option("--csv", args->csv, "CSV output (default: the configuration's joint_error_fpath)");
  cmd->add_option("--chart", args->chart, "PNG chart output (default: the CSV path ending in .png)");
  cmd->add_option("--json", args->json, "Also write the summary figures as JSON to this file");
  cmd->add_option("--frames", args->frames, "Frames estimated at most (0: all)")->check(CLI::NonNegativeNumber);
  cmd->add_flag("--quiet", args->quiet, "Only the table");
  AddSearchFlags(cmd, &args->search);
  cmd->callback([&ctx, args]() {
    // This call also fills Config(), so the defaults below can only be resolved after it.
    if (!ctx.LoadConfigWithForest()) return;
    const std::string capture = args->capture.empty() ? Config()->capture_path : args->capture;
    const std::string csv = args->csv.empty() ? Config()->joint_error_fpath : args->csv;
    const std::string chart = args->chart.empty() ? SiblingPath(csv, ".png") : args->chart;
    // The summary follows the CSV path even when --chart points elsewhere: "out/err.csv" gives
    // "out/err_summary.csv".
    const std::string summary = SiblingPath(csv, "_summary.csv");
    const synth::GroundTruth truth = synth::ReadGroundTruth(capture);

    Evaluation::EvalOptions options;
    options.depth_fpath_fmt = capture + "/" + Config()->top_depth_fname_fmt;
    options.frame_max = args->frames;
    options.show_progress = !args->quiet;
    // The flags switch a feature off and the options switch it on, hence the negation. Without
    // flags both features are on.
    options.split_ends = !args->search.no_end_split;
    options.settle_joints = !args->search.no_settle;
    Poser poser;
    // The body models are loaded only when ends are split, and before the poser is handed to
    // EvaluateCapture.
    if (options.split_ends) poser.LoadBodyModels();
    const Evaluation::PoseMetrics metrics = Evaluation::EvaluateCapture(poser, truth.joints, options);
    // Tested ahead of the table and the files, since without a scored frame there are no figures
    // to report.
    CHECK_COND_MSG(metrics.FrameNum() > 0, "no frame of %s from frame %d on shows the mouse", capture.c_str(),
                   options.first_frame);

    printf("%s", metrics.Table().c_str());
    // The summary lies in the CSV's folder, so one call serves both; the chart may have a folder
    // of its own.
    Utility::MakeDir(ParentDir(csv));
    Utility::MakeDir(ParentDir(chart));
    metrics.WriteCsv(csv);
    metrics.WriteSummaryCsv(summary);
    metrics.WriteChart(chart);
    printf("Writing: %s\nWriting: %s\nWriting: %s\n", csv.c_str(), summary.c_str(), chart.c_str());
    if (!args->json.empty()) {
      Utility::MakeDir(ParentDir(args->json));
      metrics.WriteJson(args->json);
      printf("Writing: %s\n", args->json.c_str());
    }
    fflush(stdout);
  });
}
