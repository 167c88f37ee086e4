// Running outside programs (sbatch, squeue, ...) from an argument vector, never
// through a shell, so paths holding spaces or quotes pass unchanged. The
// program is looked up in PATH; its standard output and error are captured.
#ifndef MOUSE_POSE_CLUSTER_PROCESS_H_
#define MOUSE_POSE_CLUSTER_PROCESS_H_

#include <string>

#include "util/utility.h"

namespace Cluster {

struct ProcessResult {
  bool started = false;  // false: the program could not be run at all (see error)
  int exit_status = -1;  // the exit status, or 128 + the signal that ended it
  std::string output;    // standard output
  std::string errors;    // standard error
  std::string error;     // why it failed, naming the command; empty when it ran and exited 0
};

// Runs argv[0] (PATH lookup) with the arguments and waits for it to end.
ProcessResult RunProcess(const StrVec& argv);

// The command as one line for messages: arguments quoted as a shell would need.
std::string CommandLine(const StrVec& argv);

// Absolute path of the running program (/proc/self/exe); empty if unknown.
std::string RunningProgramPath();

// `text` quoted for a POSIX shell (single quotes; unchanged when it needs none).
std::string ShellQuote(const std::string& text);

}  // namespace Cluster

#endif  // MOUSE_POSE_CLUSTER_PROCESS_H_
