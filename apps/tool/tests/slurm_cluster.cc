/*
 * Builds a private Slurm node out of child processes. Start prepares the key and folders, launches
 * munged, writes slurm.conf, then launches slurmctld and slurmd and polls sinfo until the node is
 * idle. Spawn records each launched process in daemons_, which DaemonDied checks for early exits
 * and Stop walks backwards to end them. SLURM_CONF has to be set before any Slurm command runs,
 * since that variable points sinfo, squeue and scancel at this cluster.
 */
#include "apps/tool/tests/slurm_cluster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cluster/process.h"
#include "util/wait_budget.h"

extern char** environ;

namespace testing_util {

namespace fs = std::filesystem;

namespace {

constexpr char kMunged[] = "/usr/sbin/munged";
constexpr char kSlurmctld[] = "/usr/sbin/slurmctld";
constexpr char kSlurmd[] = "/usr/sbin/slurmd";

// A port on 127.0.0.1 that nothing listens on now.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(addr);
  int port = -1;
  // Port 0 in the zeroed address lets the kernel pick a free port, and getsockname reads back
  // which one. The result is -1 when either call fails.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

std::string Tail(const std::string& path, size_t lines) {
  std::ifstream in(path);
  std::vector<std::string> all;
  std::string line;
  while (std::getline(in, line)) all.push_back(line);
  std::string tail;
  // The size check keeps the unsigned subtraction from wrapping: 10 lines with a limit of 8 start
  // at index 2, 3 lines start at 0. A file that cannot be opened gives an empty string.
  for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) tail += "  " + all[i] + "\n";
  return tail;
}

}  // namespace

// After a failure, daemons already launched stay in daemons_ and keep running until Stop or the
// destructor ends them.
bool SlurmCluster::Start(const std::string& dir, int cpus, std::string* error) {
  for (const char* program : {kMunged, kSlurmctld, kSlurmd}) {
    if (access(program, X_OK) != 0) {
      *error = std::string(program) + " is not installed (slurm-wlm and munge: scripts/install-deps)";
      return false;
    }
  }
  if (geteuid() != 0) {
    *error = "a one-node Slurm needs root here (slurmd starts jobs as their users); run the test as root";
    return false;
  }
  dir_ = dir;
  char host[256] = {};
  gethostname(host, sizeof(host) - 1);
  // Keeps the name up to the first dot, so "node7.lab" becomes "node7"; without a dot the whole
  // name stays. slurm.conf and slurmd's -N must agree on this name.
  host_ = std::string(host).substr(0, std::string(host).find('.'));
  for (const char* sub : {"munge", "state", "spool"}) fs::create_directories(dir + "/" + sub);
  // Mode 0711: other users can pass through to the socket but cannot list the folder.
  fs::permissions(dir + "/munge", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const std::string key = dir + "/munge/munge.key";
  Cluster::ProcessResult made = Cluster::RunProcess({"mungekey", "--create", "--keyfile=" + key});
  if (!made.error.empty()) {
    *error = "munge key: " + made.error;
    return false;
  }
  // munged comes first because slurm.conf names its socket for authentication. Like -D for the
  // Slurm daemons, --foreground keeps the spawned pid that of the daemon itself; a daemon that
  // forked away would look dead to DaemonDied.
  if (!Spawn("munged", {kMunged, "--foreground", "--force", "--socket=" + dir + "/munge/socket",
                        "--key-file=" + key, "--pid-file=" + dir + "/munge/munged.pid",
                        "--seed-file=" + dir + "/munge/seed", "--log-file=" + dir + "/munge/munged.log"},
             error)) {
    return false;
  }
  WriteConf(cpus, FreePort(), FreePort());
  // Must follow WriteConf, which fills conf_. The variable stays set after Stop.
  setenv("SLURM_CONF", conf_.c_str(), 1);
  // The controller's first start finds no state to recover (-c: clear it).
  return Spawn("slurmctld", {kSlurmctld, "-D", "-c", "-f", conf_}, error) &&
         Spawn("slurmd", {kSlurmd, "-D", "-f", conf_, "-N", host_}, error) && WaitUntilIdle(error);
}

void SlurmCluster::WriteConf(int cpus, int ctld_port, int slurmd_port) {
  conf_ = dir_ + "/slurm.conf";
  std::ofstream conf(conf_);
  conf << "ClusterName=mptest\n"
       << "SlurmctldHost=" << host_ << "(127.0.0.1)\n"
       << "SlurmctldPort=" << ctld_port << "\nSlurmdPort=" << slurmd_port << "\n"
       << "AuthType=auth/munge\nCredType=cred/munge\nAuthInfo=socket=" << dir_ << "/munge/socket\n"
       << "StateSaveLocation=" << dir_ << "/state\nSlurmdSpoolDir=" << dir_ << "/spool\n"
       << "SlurmctldPidFile=" << dir_ << "/slurmctld.pid\nSlurmdPidFile=" << dir_ << "/slurmd.pid\n"
       << "SlurmctldLogFile=" << dir_ << "/slurmctld.log\nSlurmdLogFile=" << dir_ << "/slurmd.log\n"
       << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\nMpiDefault=none\n"
       << "SelectType=select/cons_tres\nSelectTypeParameters=CR_Core\nReturnToService=2\nSlurmUser=root\n"
       << "NodeName=" << host_ << " NodeAddr=127.0.0.1 CPUs=" << cpus << " State=UNKNOWN\n"
       << "PartitionName=debug Nodes=" << host_ << " Default=YES MaxTime=INFINITE State=UP\n";
}

bool SlurmCluster::Spawn(const std::string& name, const std::vector<std::string>& argv, std::string* error) {
  Daemon daemon{name, dir_ + "/" + name + ".out", -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, daemon.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in order, so stderr joins the log only because stdout was redirected before
  // it.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int failed = posix_spawn(&daemon.pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    *error = name + " cannot be started: " + strerror(failed);
    return false;
  }
  // Recorded before the check below, so that DaemonDied covers the new process too. An earlier
  // daemon's death also fails this call.
  daemons_.push_back(daemon);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string died = DaemonDied();
  if (!died.empty()) *error = died;
  return died.empty();
}

std::string SlurmCluster::DaemonDied() {
  for (Daemon& d : daemons_) {
    int status = 0;
    if (d.pid > 0 && waitpid(d.pid, &status, WNOHANG) == d.pid) {
      // waitpid has reaped the process, so its number may be reused; -1 keeps Stop from signalling
      // it. A death is therefore reported only once.
      d.pid = -1;
      std::string log = Tail(d.log, 8);
      // The Slurm daemons also write the log files named in slurm.conf, directly under dir_.
      if (d.name != "munged") log += Tail(dir_ + "/" + d.name + ".log", 8);
      // A daemon killed by signal 9 is reported as 128 + 9 = 137.
      return d.name + " ended right after its start (exit status " +
             std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + "); its log:\n" + log;
    }
  }
  return "";
}

bool SlurmCluster::WaitUntilIdle(std::string* error) {
  std::string state;
  for (testing_util::WaitBudget budget(60); budget.Left();) {
    // A dead daemon ends the wait at once instead of using up the minute.
    const std::string died = DaemonDied();
    if (!died.empty()) {
      *error = died;
      return false;
    }
    state = Cluster::RunProcess({"sinfo", "--noheader", "--format=%t"}).output;
    if (state.rfind("idle", 0) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  *error = "the node did not become idle within 60 s (sinfo says '" + state + "'); slurmd's log:\n" +
           Tail(dir_ + "/slurmd.log", 8) + "slurmctld's log:\n" + Tail(dir_ + "/slurmctld.log", 8);
  return false;
}

void SlurmCluster::Stop() {
  if (daemons_.empty()) return;
  // Jobs still on the node would outlive slurmd (their step daemons are its
  // grandchildren): cancel them and give them a moment to end.
  Cluster::RunProcess({"scancel", "--partition=debug"});
  for (int i = 0; i < 50 && !Cluster::RunProcess({"squeue", "--noheader"}).output.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // Reverse start order keeps munged available while the Slurm daemons shut down.
  for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) {
    if (it->pid <= 0) continue;
    kill(it->pid, SIGTERM);
    int status = 0;
    // waitpid gives 0 while the daemon still runs, so this allows about 10 s (100 x 100 ms) for a
    // clean exit.
    for (int i = 0; i < 100 && waitpid(it->pid, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // If the loop already reaped the daemon, this call gives -1, not 0, and no SIGKILL goes to a
    // stale pid.
    if (waitpid(it->pid, &status, WNOHANG) == 0) {
      kill(it->pid, SIGKILL);
      waitpid(it->pid, &status, 0);
    }
    it->pid = -1;
  }
  daemons_.clear();
}

}  // namespace testing_util
