// mouse_pose synth: writes a synthetic capture with ground truth.
#include <cstdio>
#include <string>

#include "apps/tool/commands.h"
#include "synth/synth_capture.h"
#include "util/config.h"

namespace {

// With --demo, each of these bounds applies only where the command line does not give that bound
// itself.
constexpr float kDemoScaleMin = 0.9f;
constexpr float kDemoScaleMax = 1.1f;

// The initial values double as the defaults that capture_default_str shows in the help. A scale of
// 0 can mean not given because the options accept only positive numbers.
struct SynthArgs {
  std::string out_dir;
  bool demo = false;
  int frames = 300;
  int empty = 100;
  uint64_t seed = 1;
  double floor_depth = 820;
  float scale_min = 0;  // 0: from the configuration
  float scale_max = 0;
  std::string tail = "visible";
  std::string body = "standard";
  std::string sensor = "structured";
  int still = 0;
};

}  // namespace

// Binds the options to args, then leaves the work to a callback that runs during parsing. The
// callback checks the combination, fills in defaults and writes the capture; a refused combination
// sets ctx.status to 1 and returns before anything is written.
void AddSynthCommand(CLI::App& app, ToolContext& ctx) {
  // Static because the options and the callback use it after this function has returned. The
  // lambda therefore needs to capture only ctx.
  static SynthArgs args;
  CLI::App* cmd = app.add_subcommand(
      "synth", "Write a synthetic capture (empty cage, then a moving mouse) with its ground truth");
  cmd->add_option("--out", args.out_dir, "Output capture directory");
  cmd->add_flag("--demo", args.demo, "Write the demo capture into the configured capture_path");
  cmd->add_option("--frames", args.frames, "Number of frames with the mouse")
      ->capture_default_str()->check(CLI::NonNegativeNumber);
  cmd->add_option("--empty", args.empty, "Number of empty-cage frames first (the live program needs 100)")
      ->capture_default_str()->check(CLI::NonNegativeNumber);
  cmd->add_option("--still", args.still, "Of the mouse's frames, the first ones in which it sits still (a session "
                                         "that starts with the mouse in the cage)")
      ->capture_default_str()->check(CLI::NonNegativeNumber);
  cmd->add_option("--seed", args.seed, "Random seed")->capture_default_str();
  cmd->add_option("--floor-depth", args.floor_depth, "Distance from the camera to the cage floor (mm)")
      ->capture_default_str()->check(CLI::Range(300.0, 2000.0));
  // No default is printed from the variable here, as the help would show 0 instead of the
  // configuration's value.
  cmd->add_option("--scale-min", args.scale_min, "Smallest body scale (default: configuration's scale_min)")
      ->check(CLI::PositiveNumber);
  cmd->add_option("--scale-max", args.scale_max, "Largest body scale (default: configuration's scale_max)")
      ->check(CLI::PositiveNumber);
  // The words accepted here must match the chain in the callback, which turns anything other than
  // thin and none into visible. A word added only to this list would silently give a visible tail.
  cmd->add_option("--tail", args.tail, "Tail as the depth camera sees it: visible (thick, above the floor), "
                                       "thin (1-3 mm, on the floor, partly broken) or none")
      ->capture_default_str()->check(CLI::IsMember({"visible", "thin", "none"}));
  cmd->add_option("--body", args.body, "Body proportions: standard, random (drawn from the seed, each about +-20 %) "
                                       "or front-heavy (random, then the chest wide and the belly and rump narrow)")
      ->capture_default_str()->check(CLI::IsMember({"standard", "random", "front-heavy"}));
  cmd->add_option("--sensor", args.sensor, "Depth camera: structured (structured light), noisy, clean or tof "
                                           "(time of flight, flying pixels at edges)")
      ->capture_default_str()->check(CLI::IsMember({"structured", "noisy", "clean", "tof"}));
  cmd->callback([&ctx]() {
    // Equal sides mean both or neither were given: --demo with --out compares true with true, and
    // no option at all compares false with false.
    if (args.demo == !args.out_dir.empty()) {
      fprintf(stderr, "mouse_pose synth: give exactly one of --out DIR and --demo\n");
      ctx.status = 1;
      return;
    }
    // Needed before the first use of Config() below. This command uses no forest, so it does not
    // ask for one.
    ctx.LoadConfig();
    synth::SynthCaptureOptions options;
    options.out_dir = args.demo ? Config()->capture_path : args.out_dir;
    options.mouse_frames = args.frames;
    options.empty_frames = args.empty;
    options.still_frames = args.still;
    options.seed = args.seed;
    options.floor_depth = args.floor_depth;
    options.tail = args.tail == "thin" ? synth::TailStyle::kThin
                   : args.tail == "none" ? synth::TailStyle::kNone
                                         : synth::TailStyle::kVisible;
    // front-heavy sets both switches, random only the first, and standard neither.
    options.vary_build = args.body != "standard";
    options.front_heavy = args.body == "front-heavy";
    synth::ParseSensorVariant(args.sensor, &options.sensor);  // checked by the option's validator
    // The demo mouse is a grown adult of the standard build; other captures
    // draw from the training range of the configuration.
    options.scale_min = args.scale_min > 0 ? args.scale_min : args.demo ? kDemoScaleMin : Config()->scale_min;
    options.scale_max = args.scale_max > 0 ? args.scale_max : args.demo ? kDemoScaleMax : Config()->scale_max;
    // Compared after the defaults are filled in, because one given bound can clash with a default:
    // --demo --scale-min 1.2 leaves the upper bound at 1.1 and is refused here.
    if (options.scale_min > options.scale_max) {
      fprintf(stderr, "mouse_pose synth: --scale-min %g is above --scale-max %g\n", options.scale_min,
              options.scale_max);
      ctx.status = 1;
      return;
    }
    // This note and the next one inform without stopping the run. Exactly 100 empty frames prints
    // nothing.
    if (options.empty_frames < 100) {
      printf("Note: with fewer than 100 empty frames the live program learns its background from mouse frames\n");
    }
    // The option accepts 300 to 2000 mm, so a floor outside the live program's reach is allowed.
    // The default of 820 prints nothing, while 650 prints the note.
    if (options.floor_depth < 700 || options.floor_depth > 880) {
      printf("Note: the live program tracks depths of 600 to 900 mm; a floor at %.0f mm leaves little room\n",
             options.floor_depth);
    }
    synth::WriteSynthCapture(options);
  });
}
