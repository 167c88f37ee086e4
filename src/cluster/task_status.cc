/*
 * Judges one task from its queue state, its summary.json and its newest log, in that order of
 * authority. JudgeTask drives the rest: ReadSummary and TextOf tolerate a missing or malformed
 * summary, LatestLog picks the log, and LastErrorLine and LastLine draw the reason for a failure
 * from it. Nothing is cached, so each call sees the files as they are at that moment.
 */
#include "cluster/task_status.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

namespace Cluster {

namespace fs = std::filesystem;

namespace {

// summary[key] as text; empty when missing or not text (the file is outside
// input: any shape must do).
std::string TextOf(const nlohmann::json& summary, const char* key) {
  // A null or discarded value is not an object, so this covers a missing or unparsable summary
  // too.
  if (!summary.is_object()) return "";
  auto it = summary.find(key);
  return it != summary.end() && it->is_string() ? it->get<std::string>() : "";
}

// The newest log of task `index` (highest job id), or empty.
std::string LatestLog(const StudyLayout& layout, int index) {
  // The underscore after the index ends the number, so task 1 does not match the logs of task 11.
  const std::string prefix = "task-" + std::to_string(index) + "_job-";
  std::string latest;
  long latest_job = -1;
  std::error_code ec;
  // With the error code overloads, a missing log folder ends the loop at once and gives an empty
  // result instead of an exception.
  for (fs::directory_iterator it(layout.logs, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // strtol stops at the first character that is not a digit, so an extension after the job id
    // does no harm. Comparing numbers puts job 12 after job 3.
    const long job = strtol(name.c_str() + prefix.size(), nullptr, 10);
    if (job > latest_job) latest_job = job, latest = it->path().string();
  }
  return latest;
}

}  // namespace

nlohmann::json ReadSummary(const std::string& output_dir) {
  std::ifstream in(output_dir + "/summary.json");
  if (!in) return nullptr;
  return nlohmann::json::parse(in, nullptr, false);  // discarded (invalid) on a parse error
}

const char* StateName(TaskState state) {
  switch (state) {
    case TaskState::kDone: return "done";
    case TaskState::kFailed: return "failed";
    case TaskState::kRunning: return "running";
    case TaskState::kPending: return "pending";
    case TaskState::kNeverStarted: break;
  }
  return "never started";
}

std::string LastErrorLine(const std::string& log_path) {
  std::ifstream in(log_path);
  std::string line, last_error, scheduler_error;
  while (std::getline(in, line)) {
    while (!line.empty() && isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    // Searched in lower case, so "Error:" and "ERROR" both count, while the line is returned as it
    // was written.
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("error") == std::string::npos) continue;
    last_error = line;
    // The scheduler's line says why the program was stopped (time limit,
    // cancel, memory), which the program's own last words cannot.
    if (lower.rfind("slurmstepd", 0) == 0) scheduler_error = line;
  }
  return !scheduler_error.empty() ? scheduler_error : last_error;
}

std::string LastLine(const std::string& log_path) {
  std::ifstream in(log_path);
  std::string line, last;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
  }
  return last;
}

TaskStatus JudgeTask(const Task& task, const StudyLayout& layout, bool submitted, const std::string& queue_state,
                     const std::string& queue_id) {
  TaskStatus status;
  status.task = task;
  // The queue comes first because a rerun task may still have an earlier run's summary or log.
  // States other than PENDING, such as COMPLETING, count as running.
  if (!queue_state.empty()) {
    status.state = queue_state == "PENDING" ? TaskState::kPending : TaskState::kRunning;
    status.detail = queue_id;
    return status;
  }
  const nlohmann::json summary = ReadSummary(task.output_dir);
  if (TextOf(summary, "status") == "ok") {
    status.state = TaskState::kDone;
    // Calling find is valid here: TextOf gives "ok" only for an object.
    auto frames = summary.find("frames_tracked");
    if (frames != summary.end() && frames->is_number()) status.detail = frames->dump() + " frames tracked";
    return status;
  }
  const std::string log = LatestLog(layout, task.index);
  // Either a log or a readable summary object is a trace of a run; a submitted task with neither
  // has not started.
  if (!submitted || (log.empty() && !summary.is_object())) {
    status.state = TaskState::kNeverStarted;
    return status;
  }
  status.state = TaskState::kFailed;
  if (!log.empty()) status.detail = LastErrorLine(log);
  if (status.detail.empty()) status.detail = TextOf(summary, "error");
  if (status.detail.empty()) {
    // Killed outright (SIGKILL, memory, node lost): the log just stops.
    status.detail = "ended without a complete summary.json";
    if (!log.empty()) status.detail += "; its log ends: " + LastLine(log);
  }
  return status;
}

}  // namespace Cluster
