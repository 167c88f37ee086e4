// mouse_pose cluster: many recordings on a Slurm cluster (submit, status, and
// the body of one array task).
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apps/tool/commands.h"
#include "cluster/process.h"
#include "cluster/study.h"

namespace {

// Holds what the command line gave for one submission. CLI11 writes into these fields while
// parsing, after AddSubmit has returned, so the struct lives on the heap and the callback's
// shared_ptr keeps it alive. An empty string or list means the option was not given, which is how
// the callback tells a fresh submission from a retry.
struct SubmitArgs {
  std::vector<std::string> recordings;
  std::string out;
  std::string retry_out;
  bool dry_run = false;
  Cluster::SubmitOptions options;
};

// Registers submit with its two modes, a fresh study or a retry of an existing one. Nothing is
// submitted here: the callback runs during RunTool's parse and leaves its result in ctx.status,
// which becomes the exit status.
void AddSubmit(CLI::App& cluster, ToolContext& ctx) {
  auto args = std::make_shared<SubmitArgs>();
  // An alias into the shared struct, not a copy: the options bound through it below must fill the
  // same object the callback reads.
  Cluster::SubmitOptions& o = args->options;
  CLI::App* cmd = cluster.add_subcommand(
      "submit", "Write a job array (one task per recording, each runs track into OUT/<name>) and a study job "
                "into OUT/cluster/, and submit them with sbatch");
  cmd->add_option("recordings", args->recordings, "Capture directories");
  cmd->add_option("-o,--output", args->out, "Output directory OUT");
  cmd->add_option("--retry-failed", args->retry_out,
                  "Submit again, with the kept scripts, the recordings of OUT that are neither done nor queued");
  cmd->add_option("--partition", o.partition, "Slurm partition");
  cmd->add_option("--account", o.account, "Slurm account to charge");
  cmd->add_option("--time", o.time_limit, "Time limit of each task (minutes, HH:MM:SS or D-HH:MM:SS)");
  cmd->add_option("--mem", o.memory, "Memory of each task (e.g. 4G)");
  cmd->add_option("--cores", o.cores, "Cores of each task, and its tracking threads (default 1)")
      ->check(CLI::Range(1, 64));
  cmd->add_option("--max-running", o.max_running, "Tasks running at once (the array's %N; default no limit)")
      ->check(CLI::PositiveNumber);
  cmd->add_option("--sbatch-arg", o.sbatch_args, "A further sbatch option, one word (--sbatch-arg=--qos=long); "
                                                 "repeatable");
  cmd->add_option("--setup", o.setup, "A shell line run before the program in each job (module load ...); "
                                      "repeatable");
  cmd->add_option("--program", o.program, "The program as the nodes run it (default: this one's absolute path)");
  cmd->add_flag("--dry-run", args->dry_run, "Only write the scripts and the task list (with --retry-failed: "
                                            "only say what would be submitted)");
  cmd->callback([&ctx, args]() {
    const bool retry = !args->retry_out.empty();
    const bool fresh = !args->recordings.empty() && !args->out.empty();
    // Exactly one mode must be complete. The equality catches neither (recordings without -o leave
    // both false) and both. The second part catches a retry mixed with half of a fresh call:
    // --retry-failed S -o T gives retry true and fresh false, passes the equality, and is refused
    // because out is set.
    if (retry == fresh || (retry && (!args->recordings.empty() || !args->out.empty()))) {
      fprintf(stderr, "mouse_pose cluster submit: give RECORDINGS... -o OUT, or --retry-failed OUT\n");
      ctx.status = 1;
      return;
    }
    // A retry leaves before the configuration is read and before program, config and workdir are
    // filled in, so RetryFailed receives the options just as they were typed.
    if (retry) {
      ctx.status = Cluster::RetryFailed(args->retry_out, args->options, args->dry_run);
      return;
    }
    ctx.LoadConfig();  // a broken configuration stops here, not in every task
    // Works on a copy, so the defaults filled in below do not overwrite the parsed values.
    Cluster::SubmitOptions options = args->options;
    if (options.program.empty()) options.program = Cluster::RunningProgramPath();
    // A relative path would depend on the directory a job starts in, so it is made absolute here.
    // Started in /work, cfg/../a.txt becomes /work/a.txt; the normalising is purely textual and
    // does not resolve symbolic links.
    options.config = std::filesystem::absolute(ctx.config_path).lexically_normal().string();
    options.workdir = std::filesystem::current_path().string();
    ctx.status = Cluster::SubmitStudy(args->recordings, args->out, options, args->dry_run);
  });
}

void AddStatus(CLI::App& cluster, ToolContext& ctx) {
  auto out = std::make_shared<std::string>();
  auto write = std::make_shared<bool>(false);
  CLI::App* cmd = cluster.add_subcommand(
      "status", "Per recording of OUT: done, failed (with the last error line), running, pending or never started");
  cmd->add_option("out", *out, "Output directory OUT of the submission")->required();
  cmd->add_flag("--write", *write, "Also write OUT/cluster/study_status.csv and study_status.json");
  cmd->callback([&ctx, out, write]() { ctx.status = Cluster::PrintStudyStatus(*out, *write); });
}

// Registers the body of one array task. It takes the submission's output directory and a task
// number instead of a recording, and leaves finding the recording to RunTask.
void AddTask(CLI::App& cluster, ToolContext& ctx) {
  struct Args {
    std::string out;
    int index = 0;
    int threads = 0;
  };
  auto args = std::make_shared<Args>();
  CLI::App* cmd = cluster.add_subcommand(
      "task", "Run one array task: track its recording unless already tracked from the same inputs");
  // An empty group name hides the subcommand from CLI11's help listing, yet it still parses.
  cmd->group("");  // run by the batch script, not by hand
  cmd->add_option("out", args->out, "Output directory OUT of the submission")->required();
  cmd->add_option("index", args->index, "Array task number")->required();
  // The range check applies to values that are typed in, so the default 0 can stay outside it and
  // mean one thread per core.
  cmd->add_option("--threads", args->threads, "Worker threads (default: one per core)")->check(CLI::Range(1, 64));
  cmd->callback([&ctx, args]() {
    ctx.LoadConfig();
    Tracking::TrackOptions options;
    options.threads = args->threads;
    options.config_path = ctx.config_path;
    ctx.status = Cluster::RunTask(args->out, args->index, options);
  });
}

}  // namespace

void AddClusterCommand(CLI::App& app, ToolContext& ctx) {
  CLI::App* cluster = app.add_subcommand(
      "cluster", "Track many recordings on a Slurm cluster: one array task per recording, then a study table");
  // A bare "cluster" is a parse error, which RunTool turns into exit status 1.
  cluster->require_subcommand(1);
  AddSubmit(*cluster, ctx);
  AddStatus(*cluster, ctx);
  AddTask(*cluster, ctx);
}
