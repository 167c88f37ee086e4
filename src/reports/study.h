// The study table: one row per tracked recording found below some output
// directories (at any depth), with its path, tracking status and the figures
// of its summary.csv, written as study.csv.
//
// A recording is a directory holding summary.json (written by `track` also
// for failed and interrupted recordings), or joints.csv without summary.json
// (tracking that was killed: status "incomplete"). A summary.json that cannot
// be parsed gives status "unreadable"; figures that are missing are empty.
#ifndef MOUSE_POSE_REPORTS_STUDY_H_
#define MOUSE_POSE_REPORTS_STUDY_H_

#include <string>
#include <vector>

namespace Reports {

struct StudyRow {
  std::string path;                 // the recording's output directory
  std::string recording;            // the capture it was tracked from
  std::string status;               // ok, interrupted, failed, incomplete, unreadable
  std::string error;
  std::string frames_tracked;
  std::vector<std::string> figures; // in the order of Measures::SummaryColumns(), "" if missing
};

// Finds every recording below the directories, sorted by path. False with
// *error naming the directory if one is missing.
bool FindRecordings(const std::vector<std::string>& dirs, std::vector<StudyRow>* rows, std::string* error);

// The table as CSV text: path, recording, status, error, frames_tracked, then
// the summary columns.
std::string StudyCsv(const std::vector<StudyRow>& rows);

// The command: finds the recordings and writes the table to `output`.
// Returns the exit status (0, or 1 with a message on standard error).
int RunSummarize(const std::vector<std::string>& dirs, const std::string& output);

}  // namespace Reports

#endif  // MOUSE_POSE_REPORTS_STUDY_H_
