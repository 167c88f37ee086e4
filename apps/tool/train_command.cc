// mouse_pose train: trains the forest named by the configuration (binary-test
// file and tree files) from synthetic frames.
#include <cstdio>
#include <string>
#include <vector>

#include "apps/tool/commands.h"
#include "training/forest_trainer.h"
#include "training/synth_training_scene.h"
#include "util/config.h"

namespace {

// Parsed values of the train command. In the integer overrides 0 means "not given", and the
// callback then keeps the value from the configuration or the preset.
struct TrainArgs {
  std::string preset = "config";
  uint64_t seed = 1;
  int threads = 0;
  int trees = 0, poses = 0, rotations = 0, samples = 0, levels = 0, candidates = 0;
  double floor_depth = 0;  // 0: the floors of TrainingFloorDepths()
  bool quiet = false;
};

// A more accurate forest than the shipped configuration's, of as many trees (so
// the estimator loads it as it is and runs as fast): half again as many poses
// per tree and twice the candidate tests per split. About twice the training
// time.
void ApplyLargePreset(Training::ForestTrainOptions* o) {
  // Integer arithmetic: 100 poses become 150, while 5 become 7 because the half is rounded down.
  o->pose_num += o->pose_num / 2;
  o->tree.candidate_num *= 2;
}

}  // namespace

// Registers the train subcommand. Parsing only fills a shared TrainArgs; the callback then builds
// the training options in layers (configuration, preset, single overrides), makes the synthetic
// scene and trains on it. ctx is captured by reference and must outlive parsing.
void AddTrainCommand(CLI::App& app, ToolContext& ctx) {
  auto args = std::make_shared<TrainArgs>();
  CLI::App* cmd = app.add_subcommand(
      "train",
      "Train the regression forest from synthetic frames: writes the binary-test file (btests_fname) and "
      "tree_num tree files (tree_fname) named by the configuration");
  cmd->add_option("--preset", args->preset,
                  "config: the configuration's training values; large: a more accurate forest from half again "
                  "as many poses and twice the candidate tests per split (about twice the training time)")
      ->check(CLI::IsMember({"config", "large"}))
      ->capture_default_str();
  cmd->add_option("--seed", args->seed, "Seed of every random choice (same seed, same files)")->capture_default_str();
  cmd->add_option("--threads", args->threads, "Worker threads (0: all cores)")->capture_default_str();
  // PositiveNumber refuses an explicit 0 here and in the overrides below, which keeps 0 free to
  // mean "not given" in the callback.
  cmd->add_option("--trees", args->trees, "Override tree_num")->check(CLI::PositiveNumber);
  cmd->add_option("--poses", args->poses, "Override pose_num (poses per tree)")->check(CLI::PositiveNumber);
  cmd->add_option("--rotations", args->rotations, "Override rot_num (headings per pose)")->check(CLI::PositiveNumber);
  cmd->add_option("--samples", args->samples, "Override patch_sample_num (pixels per frame)")
      ->check(CLI::PositiveNumber);
  cmd->add_option("--levels", args->levels, "Override level_max")->check(CLI::PositiveNumber);
  cmd->add_option("--candidates", args->candidates, "Tests scored per split node")->check(CLI::PositiveNumber);
  // The range excludes 0, so a value of 0 in the callback can only mean that the option was left
  // out. It also reaches below the default floors, down to 700 mm.
  cmd->add_option("--floor-depth", args->floor_depth,
                  "Train on one cage floor at this depth (mm) instead of floors from 740 to 880 mm")
      ->check(CLI::Range(700.0, 880.0));
  cmd->add_flag("--quiet", args->quiet, "No progress output");
  cmd->callback([&ctx, args]() {
    // Loads the configuration without asking for a forest, unlike the track command, since the
    // forest is what this command produces. It has to come before the uses of Config() below.
    ctx.LoadConfig();
    Training::ForestTrainOptions o = Training::ForestTrainOptions::FromConfig();
    // The preset goes before the overrides, so a number given explicitly wins: with --preset large
    // --poses 300 the trainer gets 300 poses, not 450, while the candidate tests are still
    // doubled.
    if (args->preset == "large") ApplyLargePreset(&o);
    if (args->trees > 0) o.tree_num = args->trees;
    if (args->poses > 0) o.pose_num = args->poses;
    if (args->rotations > 0) o.rot_num = args->rotations;
    if (args->samples > 0) o.patch_sample_num = args->samples;
    if (args->levels > 0) o.tree.level_max = args->levels;
    if (args->candidates > 0) o.tree.candidate_num = args->candidates;
    // The same seed goes to the trainer here and to the scene below; repeating a run needs both.
    o.seed = args->seed;
    o.threads = args->threads;
    o.show_progress = !args->quiet;
    // One depth given makes a list of one floor; otherwise the standard list is used.
    const std::vector<double> floors =
        args->floor_depth > 0 ? std::vector<double>{args->floor_depth} : Training::TrainingFloorDepths();
    Training::SynthTrainingScene scene(floors, Config()->scale_min, Config()->scale_max, args->seed);
    Training::TrainForest(scene, o);
    // --trees changes only this run, not the configuration. After --trees 8 with tree_num 4
    // configured, the estimator would still load 4 trees, hence the note.
    if (o.tree_num != Config()->tree_num) {
      printf("Note: the estimator loads tree_num = %d trees; set tree_num: %d in %s to use all of these.\n",
             Config()->tree_num, o.tree_num, ctx.config_path.c_str());
    }
  });
}
