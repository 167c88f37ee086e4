/*
 * Turns the command line into recording options and passes them to RunRecord, whose result becomes
 * the exit status. The options are range-checked while parsing; the choice between the two kinds
 * of output is checked in the callback, before the configuration is loaded.
 */
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "apps/tool/commands.h"
#include "recording/recorder.h"

void AddRecordCommand(CLI::App& app, ToolContext& ctx) {
  auto options = std::make_shared<Rec::RecordOptions>();
  CLI::App* cmd = app.add_subcommand(
      "record",
      "Record from an OpenNI2 camera into a capture folder (depth and colour files in the live program's "
      "naming, timestamps.csv, recording.json) or, with --oni, into an OpenNI2 recording. Ctrl-C ends it");
  cmd->add_option("output", options->output_dir, "Capture folder to record into");
  cmd->add_option("--oni", options->oni_path, "Record into this .oni file through OpenNI2's recorder instead");
  cmd->add_option("--seconds", options->seconds, "Stop after this many seconds (default: at Ctrl-C)")
      ->check(CLI::PositiveNumber);
  cmd->add_option("--frames", options->frames, "Stop after this many frames (frame numbers 0 to N-1)")
      ->check(CLI::Range(1, 100000000));
  cmd->add_option("--empty-frames", options->empty_frames,
                  "Frames of the empty cage recorded first, before the mouse is put in (0: none)")
      ->capture_default_str()
      ->check(CLI::Range(0, 100000000));
  cmd->add_option("--stall-timeout", options->stall_ms, "End the recording when no frame comes for this many ms")
      ->capture_default_str()
      ->check(CLI::Range(100, 3600000));
  cmd->callback([&ctx, options]() {
    // Equal emptiness means both outputs or neither were given. The exception is a CLI::ParseError
    // and is thrown inside app.parse, so RunTool catches it, prints it and returns 1.
    if (options->output_dir.empty() == options->oni_path.empty()) {
      throw CLI::ValidationError("record", "give either a capture folder or --oni FILE");
    }
    ctx.LoadConfig();
    Rec::RecordOptions run = *options;
    // Shows the progress bar only on a terminal, keeping it out of redirected output.
    run.progress_bar = isatty(fileno(stdout)) != 0;
    ctx.status = Rec::RunRecord(run);
  });
}
