#include <cstdio>

#include "apps/tool/commands.h"

void AddSynthCommand(CLI::App& app, ToolContext& ctx) {
  CLI::App* cmd = app.add_subcommand("synth", "(not built yet)");
  cmd->callback([&ctx]() {
    fprintf(stderr, "mouse_pose synth: not built yet\n");
    ctx.status = 2;
  });
}
