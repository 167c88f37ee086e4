#include <cstdio>

#include "apps/tool/commands.h"

void AddEvalCommand(CLI::App& app, ToolContext& ctx) {
  CLI::App* cmd = app.add_subcommand("eval", "(not built yet)");
  cmd->callback([&ctx]() {
    fprintf(stderr, "mouse_pose eval: not built yet\n");
    ctx.status = 2;
  });
}
