// Subcommands of the mouse_pose tool. Each Add*Command registers one CLI11
// subcommand whose callback parses nothing itself: it reads the configuration
// (global --config) and calls the library. A callback that fails sets the
// process's exit status through ToolContext::status.
#ifndef MOUSE_POSE_APPS_TOOL_COMMANDS_H_
#define MOUSE_POSE_APPS_TOOL_COMMANDS_H_

#include <string>

#include <CLI/CLI.hpp>

struct ToolContext {
  std::string config_path;  // --config, defaults to the live program's path
  int status = 0;           // exit status of the run

  // Reads config_path into Config() (once).
  void LoadConfig();
};

void AddSynthCommand(CLI::App& app, ToolContext& ctx);
void AddTrainCommand(CLI::App& app, ToolContext& ctx);
void AddEvalCommand(CLI::App& app, ToolContext& ctx);
void AddTrackCommand(CLI::App& app, ToolContext& ctx);
void AddClusterCommand(CLI::App& app, ToolContext& ctx);

#endif  // MOUSE_POSE_APPS_TOOL_COMMANDS_H_
