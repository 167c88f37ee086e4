#include <unistd.h>

#include <cstdio>
#include <memory>

#include "apps/tool/commands.h"
#include "tracking/run_track.h"
#include "util/config.h"

void AddTrackCommand(CLI::App& app, ToolContext& ctx) {
  struct Args {
    std::vector<std::string> recordings;
    Tracking::TrackOptions options;
    bool no_orientation_pass = false;
  };
  auto args = std::make_shared<Args>();
  CLI::App* cmd = app.add_subcommand(
      "track",
      "Track recorded captures without a window: joints.csv, joints.h5, summary.json and trajectory.png "
      "(and overlay.avi with --video, which shows each frame's estimate before the orientation pass) per "
      "recording");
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
  cmd->add_flag("--video", args->options.video, "Also write overlay.avi, the live program's four-pane view");
  cmd->add_option("--threads", args->options.threads, "Worker threads (default: one per core)")
      ->check(CLI::Range(1, 64));
  cmd->add_option("--fps", args->options.fps,
                  "Frame rate that gives time_s to a capture folder without timestamps.csv")
      ->capture_default_str()
      ->check(CLI::Range(0.1, 10000.0));
  cmd->add_flag("--no-orientation-pass", args->no_orientation_pass,
                "Keep every frame's head end as estimated (by default the head end is decided over the whole "
                "recording and estimates with the head at the tail are turned round)");
  cmd->callback([&ctx, args]() {
    if (!ctx.LoadConfigWithForest()) return;
    Tracking::TrackOptions options = args->options;
    options.orientation_pass = !args->no_orientation_pass;
    options.config_path = ctx.config_path;
    options.progress_bar = isatty(fileno(stdout)) != 0;
    std::vector<std::string> recordings = args->recordings;
    if (recordings.empty()) recordings.push_back(Config()->capture_path);
    ctx.status = Tracking::RunTrack(recordings, options);
  });
}
