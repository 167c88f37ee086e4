#include <cstdio>

#include "apps/tool/commands.h"

void AddTrainCommand(CLI::App& app, ToolContext& ctx) {
  CLI::App* cmd = app.add_subcommand("train", "(not built yet)");
  cmd->callback([&ctx]() {
    fprintf(stderr, "mouse_pose train: not built yet\n");
    ctx.status = 2;
  });
}
