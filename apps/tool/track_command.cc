/*
 * Registers the track subcommand and turns its parsed flags into one call of Tracking::RunTrack.
 * AddTrackCommand binds the options to fields of a shared Args, which CLI11 fills while parsing;
 * the callback then checks the analysis settings, loads the configuration and completes a
 * TrackOptions from the flags. That order matters: a bad analysis setting is reported before the
 * configuration is read, and Config() is used only once loading has succeeded. The callback
 * reports its result through ctx.status.
 */
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "apps/tool/commands.h"
#include "reports/recording_analysis.h"
#include "tracking/run_track.h"
#include "util/config.h"

namespace {

// The analysis settings (filter, measures), each with its default shown.
void AddAnalysisOptions(CLI::App* cmd, Reports::AnalysisOptions* o) {
  // CLI11 keeps references to the fields bound here, so *o must outlive parsing.
  // capture_default_str() reads a field at the moment of the call, which means the defaults in the
  // help are those AnalysisOptions holds now; a default changed after this function would not
  // show.
  const char* group = "Analysis";
  cmd->add_option("--likelihood-min", o->filter.likelihood_min, "Joint samples below this likelihood are dropped")
      ->capture_default_str()->group(group);
  cmd->add_option("--outlier-mm", o->filter.outlier_mm,
                  "A joint further than this from the median of its neighbours is an outlier (0: off)")
      ->capture_default_str()->group(group);
  cmd->add_option("--outlier-window", o->filter.outlier_window, "Frames either side for that median")
      ->capture_default_str()->group(group);
  cmd->add_option("--max-gap", o->filter.max_gap, "Longest gap (frames) filled by interpolation")
      ->capture_default_str()->group(group);
  // No range check is attached to the options of this group. The callback of the command hands the
  // whole set to Reports::CheckAnalysisOptions instead.
  cmd->add_option("--smooth-window", o->filter.sg_window, "Savitzky-Golay window (odd, frames; 1: no smoothing)")
      ->capture_default_str()->group(group);
  cmd->add_option("--smooth-order", o->filter.sg_order, "Savitzky-Golay polynomial order")
      ->capture_default_str()->group(group);
  cmd->add_option("--moving-speed", o->measures.moving_speed_mm_s, "Moving: centroid speed above this (mm/s)")
      ->capture_default_str()->group(group);
  cmd->add_option("--wall-zone", o->measures.wall_zone_mm, "Near the walls: centroid closer than this (mm)")
      ->capture_default_str()->group(group);
  cmd->add_option("--centre-fraction", o->measures.centre_fraction,
                  "Centre: the arena shrunk about its centre to this fraction of its size")
      ->capture_default_str()->group(group);
  cmd->add_option("--rear-height-ratio", o->measures.rear_height_ratio,
                  "Rearing: back at least this many times its usual height (the recording's median)")
      ->capture_default_str()->group(group);
  cmd->add_option("--rear-min-frames", o->measures.rear_min_frames, "Shortest rear and shortest break in one")
      ->capture_default_str()->group(group);
}

}  // namespace

void AddTrackCommand(CLI::App& app, ToolContext& ctx) {
  // What parsing fills in. The negative flags stay apart from options because TrackOptions holds
  // their opposites, and the callback inverts them.
  struct Args {
    std::vector<std::string> recordings;
    Tracking::TrackOptions options;
    bool no_orientation_pass = false;
    SearchFlags search;
  };
  // Shared ownership, because the callback and the bound fields are used during parsing, after
  // this function has returned. The callback's copy of the pointer keeps Args alive.
  auto args = std::make_shared<Args>();
  CLI::App* cmd = app.add_subcommand(
      "track",
      "Track recorded captures without a window: joints.csv, joints.h5 and summary.json, the filtered "
      "joints, behaviour measures, figures, pictures and report.html (and overlay.mp4 with --video) per "
      "recording");
  // Not required: an empty list is replaced by the configured capture in the callback, since the
  // configuration is not loaded at this point.
  cmd->add_option("recordings", args->recordings,
                  "Capture directories (numbered depth and colour files; gaps are stepped over) or OpenNI2 .oni "
                  "files; default: the configured capture");
  cmd->add_option("-o,--output", args->options.output_dir,
                  "Output directory; with several recordings, one subdirectory per recording")
      ->required();
  cmd->add_option("--background", args->options.background_path,
                  "Background image of the empty cage (16-bit PNG) instead of learning it; tracking starts at "
                  "frame 1");
  cmd->add_flag("--empty-start", args->options.empty_start,
                "The recording starts with the empty cage: learn the background from frames 0-98 and track from "
                "frame 100 (by default it is learned from frames spread over the whole recording and tracking "
                "starts at frame 0)");
  cmd->add_flag("--resume", args->options.resume,
                "Go on with an interrupted run in the output directory from the frame where it stopped (the "
                "files are the same as those of an uninterrupted run); without one, track from the start");
  cmd->add_flag("--video", args->options.video,
                "Also write the review video overlay.mp4 (overlay.avi, MJPG, without an MPEG-4 encoder): the "
                "skeleton on the colour and depth images");
  // Zero is refused while parsing, so the default cannot be asked for by number; leaving the
  // option out keeps the initial value of TrackOptions.
  cmd->add_option("--threads", args->options.threads, "Worker threads (default: one per core)")
      ->check(CLI::Range(1, 64));
  // The lower bound keeps the time between frames finite: 0.1 gives 10 s per frame, 10000 gives
  // 0.1 ms, and 0 is refused.
  cmd->add_option("--fps", args->options.fps,
                  "Frame rate that gives time_s to a capture folder without timestamps.csv")
      ->capture_default_str()
      ->check(CLI::Range(0.1, 10000.0));
  cmd->add_flag("--no-orientation-pass", args->no_orientation_pass,
                "Keep every frame's head end as estimated (by default the head end is decided over the whole "
                "recording and estimates with the head at the tail are turned round)");
  AddSearchFlags(cmd, &args->search);
  AddAnalysisOptions(cmd, &args->options.analysis);
  // ctx is held by reference and must outlive parsing; args is held by value, as a shared pointer.
  cmd->callback([&ctx, args]() {
    const std::string bad = Reports::CheckAnalysisOptions(args->options.analysis);
    if (!bad.empty()) {
      fprintf(stderr, "Error: %s\n", bad.c_str());
      ctx.status = 1;
      return;
    }
    // On false this returns without writing ctx.status, so the exit status is whatever it holds by
    // then.
    if (!ctx.LoadConfigWithForest()) return;
    // Works on a copy, leaving the parsed arguments as they were given.
    Tracking::TrackOptions options = args->options;
    // The three flags below switch something off, so each is inverted: with --no-orientation-pass
    // the flag is true and orientation_pass becomes false; without it the pass runs.
    options.orientation_pass = !args->no_orientation_pass;
    options.split_ends = !args->search.no_end_split;
    options.settle_joints = !args->search.no_settle;
    options.config_path = ctx.config_path;
    // A bar only when standard output is a terminal, so output sent to a file or a pipe does not
    // collect its redraws.
    options.progress_bar = isatty(fileno(stdout)) != 0;
    std::vector<std::string> recordings = args->recordings;
    if (recordings.empty()) recordings.push_back(Config()->capture_path);
    ctx.status = Tracking::RunTrack(recordings, options);
  });
}
