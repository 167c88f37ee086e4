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
  // LoadConfig, then checks that the configured forest exists. False (with a
  // message naming the missing file and status 1) when it does not.
  bool LoadConfigWithForest();
};

void AddSynthCommand(CLI::App& app, ToolContext& ctx);
void AddTrainCommand(CLI::App& app, ToolContext& ctx);
void AddEvalCommand(CLI::App& app, ToolContext& ctx);
void AddTrackCommand(CLI::App& app, ToolContext& ctx);
void AddClusterCommand(CLI::App& app, ToolContext& ctx);
void AddRecordCommand(CLI::App& app, ToolContext& ctx);
void AddSummarizeCommand(CLI::App& app, ToolContext& ctx);
void AddEvalBehaviourCommand(CLI::App& app, ToolContext& ctx);

// The flags, shared by track and eval, that turn off the tools' own choices
// in the joint search (the live program makes neither).
struct SearchFlags {
  bool no_end_split = false;
  bool no_settle = false;
};
void AddSearchFlags(CLI::App* cmd, SearchFlags* flags);

// Parses the command line and runs the chosen subcommand. Usage errors (and
// --help) end with status 1, as for the live program; otherwise the status the
// subcommand set.
int RunTool(CLI::App& app, ToolContext& ctx, int argc, char** argv);

#endif  // MOUSE_POSE_APPS_TOOL_COMMANDS_H_
