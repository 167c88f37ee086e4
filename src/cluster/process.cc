/*
 * Starts a program with posix_spawnp, its output streams on two pipes and its input from
 * /dev/null, and collects what it printed and how it ended. The order matters: the parent closes
 * its write ends, Drain empties both pipes, and only then does waitpid block. Failures come back
 * in ProcessResult::error, where CommandLine and ShellQuote give the command its printable form.
 */
#include "cluster/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace Cluster {

namespace {

// Reads both pipes until each reaches its end (either may fill up first).
void Drain(int out_fd, int err_fd, std::string* out, std::string* err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {out, err};
  int open_count = 2;
  char buffer[4096];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hangup also leads to a read, since bytes may still be waiting in the pipe; the end is
      // read returning 0.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll ignores negative descriptors, so this retires the stream; RunProcess still closes
        // the descriptor itself.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

// The last line of a program's error output, for a one-line message.
std::string LastLineOfText(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  size_t start = text.rfind('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
}

}  // namespace

std::string RunningProgramPath() {
  char path[4096];
  // readlink adds no terminating zero, so the returned length has to bound the string.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

std::string ShellQuote(const std::string& text) {
  // Empty text is quoted as well, or the argument would vanish from the line.
  if (!text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                              "_-./=:,+@%") == std::string::npos) {
    return text;
  }
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string CommandLine(const StrVec& argv) {
  std::string line;
  for (const std::string& arg : argv) line += (line.empty() ? "" : " ") + ShellQuote(arg);
  return line;
}

ProcessResult RunProcess(const StrVec& argv) {
  ProcessResult result;
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies dup2 places on its
  // output descriptors do not carry the flag and stay open.
  if (argv.empty() || pipe2(out_pipe, O_CLOEXEC) != 0) {
    result.error = "cannot run " + CommandLine(argv) + ": no command or no pipe";
    return result;
  }
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]), close(out_pipe[1]);
    result.error = "cannot run " + CommandLine(argv) + ": no pipe";
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  // The pointers refer to argv's own strings, so argv must stay unchanged until the spawn returns.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawn_error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, read would never report the end and Drain would not return.
  close(out_pipe[1]), close(err_pipe[1]);
  if (spawn_error == 0) Drain(out_pipe[0], err_pipe[0], &result.output, &result.errors);
  close(out_pipe[0]), close(err_pipe[0]);
  if (spawn_error != 0) {
    result.error = "cannot run " + CommandLine(argv) + ": " + strerror(spawn_error);
    return result;
  }
  result.started = true;
  int status = 0;
  // A signal can interrupt the wait; without the retry, status would still be 0 and read as a
  // successful exit.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by signal 9 gives 137.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (result.exit_status != 0) {
    const std::string said = LastLineOfText(result.errors.empty() ? result.output : result.errors);
    result.error = CommandLine(argv) + " failed (exit status " + std::to_string(result.exit_status) + ")" +
                   (said.empty() ? std::string() : ": " + said);
  }
  return result;
}

}  // namespace Cluster
