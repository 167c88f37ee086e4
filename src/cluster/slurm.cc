/*
 * Builds the sbatch and squeue command lines, runs them through RunProcess and turns the printed
 * text into a job id or a list of queued tasks. ParseJobId and ParseQueue start no program, so
 * they can be fed text directly. Sbatch and QueuedTasks pass on the error of a failed run as it
 * is.
 */
#include "cluster/slurm.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "cluster/process.h"

namespace Cluster {

bool Sbatch(const StrVec& args, const std::string& script, long* job, std::string* error) {
  StrVec argv = {"sbatch", "--parsable"};
  // Options go before the script, since sbatch hands whatever follows the script name to the
  // script.
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(script);
  ProcessResult run = RunProcess(argv);
  if (!run.error.empty()) {
    *error = run.error;
    return false;
  }
  if (!ParseJobId(run.output, job)) {
    *error = CommandLine(argv) + " printed no job id: '" + run.output + "'";
    return false;
  }
  return true;
}

bool ParseJobId(const std::string& text, long* job) {
  // "<job id>" or "<job id>;<cluster>"
  size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  if (digits == 0) return false;
  // strtol sets errno on overflow but never clears it, so a stale ERANGE would refuse a good id.
  errno = 0;
  const long id = strtol(text.substr(0, digits).c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  *job = id;
  return true;
}

std::vector<QueuedTask> ParseQueue(const std::string& text, const std::vector<long>& array_jobs) {
  std::vector<QueuedTask> tasks;
  std::stringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    QueuedTask task;
    char job_text[32], index_text[32], state[64];
    // Each width is one less than its buffer, leaving room for the terminating zero. A line
    // lacking one of the three fields converts fewer and is skipped.
    if (sscanf(line.c_str(), "%31[^|]|%31[^|]|%63s", job_text, index_text, state) != 3) continue;
    char* end = nullptr;
    task.array_job = strtol(job_text, &end, 10);
    if (*end != '\0') continue;
    const long index = strtol(index_text, &end, 10);
    if (*end != '\0') continue;  // "N/A" or a range of pending tasks
    if (index < 0 || index > INT_MAX) continue;  // no task of ours
    task.index = static_cast<int>(index);
    if (std::find(array_jobs.begin(), array_jobs.end(), task.array_job) == array_jobs.end()) continue;
    task.state = state;
    tasks.push_back(task);
  }
  return tasks;
}

bool QueuedTasks(const std::vector<long>& array_jobs, std::vector<QueuedTask>* tasks, std::string* error) {
  tasks->clear();
  // With no job to ask about, squeue is not run, so this case works without a scheduler.
  if (array_jobs.empty()) return true;
  // By user rather than by job id: squeue refuses ids it has forgotten.
  ProcessResult run = RunProcess(
      {"squeue", "--noheader", "--array", "--user=" + std::to_string(getuid()), "--format=%F|%K|%T"});
  if (!run.error.empty()) {
    *error = run.error;
    return false;
  }
  *tasks = ParseQueue(run.output, array_jobs);
  return true;
}

}  // namespace Cluster
