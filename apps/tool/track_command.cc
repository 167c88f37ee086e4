#include <cstdio>

#include "apps/tool/commands.h"

void AddTrackCommand(CLI::App& app, ToolContext& ctx) {
  CLI::App* cmd = app.add_subcommand("track", "(not built yet)");
  cmd->callback([&ctx]() {
    fprintf(stderr, "mouse_pose track: not built yet\n");
    ctx.status = 2;
  });
}
