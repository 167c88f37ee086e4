// mouse_pose: the offline toolbox (synthetic recordings, training, evaluation,
// batch tracking). Parses arguments and hands over to the library.
#include <CLI/CLI.hpp>

#include "apps/tool/commands.h"
#include "util/config.h"

void ToolContext::LoadConfig() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  Config()->Read(config_path);
}

int main(int argc, char** argv) {
  CLI::App app{"mouse_pose: synthetic recordings, forest training, evaluation and batch tracking"};
  app.require_subcommand(1);
  ToolContext ctx;
  ctx.config_path = kDefaultConfigPath;
  app.add_option("--config", ctx.config_path, "Configuration file")->capture_default_str();
  AddSynthCommand(app, ctx);
  AddTrainCommand(app, ctx);
  AddEvalCommand(app, ctx);
  AddTrackCommand(app, ctx);
  AddClusterCommand(app, ctx);
  CLI11_PARSE(app, argc, argv);
  return ctx.status;
}
