// mouse_pose: the offline toolbox (synthetic recordings, training, evaluation,
// batch tracking, recording from a camera). Parses arguments and hands over to the library.
#include <CLI/CLI.hpp>

#include "apps/tool/commands.h"
#include "model/forest_files.h"
#include "util/config.h"

void ToolContext::LoadConfig() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  Config()->Read(config_path);
}

bool ToolContext::LoadConfigWithForest() {
  LoadConfig();
  const std::string missing = MissingForestMessage();
  if (missing.empty()) return true;
  fprintf(stderr, "Error: %s\n", missing.c_str());
  status = 1;
  return false;
}

int RunTool(CLI::App& app, ToolContext& ctx, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    app.exit(e);  // prints the help or the error
    return 1;
  }
  return ctx.status;
}

int main(int argc, char** argv) {
  CLI::App app{"mouse_pose: synthetic recordings, forest training, evaluation, batch tracking, recording and study tables"};
  app.require_subcommand(1);
  // Options of the tool itself (--config) may also follow the subcommand.
  app.fallthrough();
  ToolContext ctx;
  ctx.config_path = kDefaultConfigPath;
  app.add_option("--config", ctx.config_path, "Configuration file")->capture_default_str();
  AddSynthCommand(app, ctx);
  AddTrainCommand(app, ctx);
  AddEvalCommand(app, ctx);
  AddEvalBehaviourCommand(app, ctx);
  AddTrackCommand(app, ctx);
  AddClusterCommand(app, ctx);
  AddRecordCommand(app, ctx);
  AddSummarizeCommand(app, ctx);
  return RunTool(app, ctx, argc, argv);
}
