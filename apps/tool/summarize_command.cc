/*
 * Collects the directories and an optional table path, then lets RunSummarize write the table and
 * supply the exit status. No configuration is read.
 */
#include "apps/tool/commands.h"
#include "reports/study.h"

void AddSummarizeCommand(CLI::App& app, ToolContext& ctx) {
  struct Args {
    std::vector<std::string> dirs;
    std::string output;
  };
  auto args = std::make_shared<Args>();
  CLI::App* cmd = app.add_subcommand(
      "summarize",
      "Write study.csv: one row per tracked recording found below the output directories (any depth), with its "
      "path, tracking status and the figures of its summary.csv; failed and interrupted recordings included");
  cmd->add_option("output_dirs", args->dirs, "Output directories of `track`")->required();
  cmd->add_option("-o,--output", args->output, "The table (default: study.csv in the first directory)");
  cmd->callback([&ctx, args]() {
    // front() is valid because the directories are a required option. With runs/a runs/b and no
    // -o, the table is runs/a/study.csv.
    const std::string output = args->output.empty() ? args->dirs.front() + "/study.csv" : args->output;
    ctx.status = Reports::RunSummarize(args->dirs, output);
  });
}
