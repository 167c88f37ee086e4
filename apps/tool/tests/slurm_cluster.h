// Test support: a one-node Slurm cluster of the test's own, on the loopback
// address. munged, slurmctld and slurmd run as children of the test with a
// generated slurm.conf, a private munge socket and free ports in a temporary
// folder, so neither a system Slurm nor another test run is touched. Stop()
// (and the destructor) cancels what still runs on it and ends each daemon by
// its process id.
#ifndef MOUSE_POSE_APPS_TOOL_TESTS_SLURM_CLUSTER_H_
#define MOUSE_POSE_APPS_TOOL_TESTS_SLURM_CLUSTER_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_util {

class SlurmCluster {
 public:
  SlurmCluster() = default;
  ~SlurmCluster() { Stop(); }
  SlurmCluster(const SlurmCluster&) = delete;
  SlurmCluster& operator=(const SlurmCluster&) = delete;

  // Starts the daemons in `dir` with a node of `cpus` processors and waits
  // (at most a minute) until the node is idle. Sets SLURM_CONF for this
  // process and its children. False with *error saying what is missing or
  // which daemon did not come up, with the end of its log.
  bool Start(const std::string& dir, int cpus, std::string* error);
  void Stop();

  const std::string& conf() const { return conf_; }

 private:
  struct Daemon {
    std::string name;
    std::string log;
    pid_t pid = -1;
  };
  bool Spawn(const std::string& name, const std::vector<std::string>& argv, std::string* error);
  bool WaitUntilIdle(std::string* error);
  std::string DaemonDied();  // "" while all run, else which one died and its log's end
  void WriteConf(int cpus, int ctld_port, int slurmd_port);

  std::string dir_;
  std::string conf_;
  std::string host_;
  std::vector<Daemon> daemons_;
};

}  // namespace testing_util

#endif  // MOUSE_POSE_APPS_TOOL_TESTS_SLURM_CLUSTER_H_
