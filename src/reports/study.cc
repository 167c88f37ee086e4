/*
 * Collects the results of many tracked recordings into one CSV table. RunSummarize drives the
 * steps: FindRecordings walks the directories and has ReadRecording turn each recording's summary
 * files into a StudyRow, then StudyCsv formats the sorted rows for writing. A damaged or missing
 * summary becomes a row with a telling status, while a directory that can't be walked ends the run
 * before any output is written. Header and rows line up because both follow the order of
 * Measures::SummaryColumns().
 */
#include "reports/study.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "measures/summary.h"
#include "util/text_file.h"

namespace Reports {

namespace fs = std::filesystem;

namespace {

// Splits at every comma and knows no quoting, which is enough for cells that are plain numbers. An
// empty line gives no cells.
std::vector<std::string> SplitCsvLine(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream in(line);
  std::string cell;
  while (std::getline(in, cell, ',')) cells.push_back(cell);
  // getline reports no empty cell after a final comma: "1,2," yields "1" and "2", and the third,
  // empty cell is added here.
  if (!line.empty() && line.back() == ',') cells.emplace_back();
  return cells;
}

// The figures of summary.csv by column name (it holds numbers only).
std::vector<std::string> ReadFigures(const fs::path& dir) {
  const auto& columns = Measures::SummaryColumns();
  // Sized before anything is read, so a missing or short file still gives one (empty) figure per
  // column and the row keeps the table's width.
  std::vector<std::string> figures(columns.size());
  std::ifstream in(dir / "summary.csv");
  std::string header, values;
  if (!std::getline(in, header) || !std::getline(in, values)) return figures;
  const std::vector<std::string> names = SplitCsvLine(header), cells = SplitCsvLine(values);
  // Matched by name, so the file's column order may differ; unknown columns are dropped, and the
  // shorter of the two lines ends the loop.
  for (size_t i = 0; i < names.size() && i < cells.size(); ++i) {
    auto at = std::find(columns.begin(), columns.end(), names[i]);
    if (at != columns.end()) figures[at - columns.begin()] = cells[i];
  }
  return figures;
}

StudyRow ReadRecording(const fs::path& dir) {
  StudyRow row;
  row.path = dir.string();
  row.figures = ReadFigures(dir);
  std::ifstream in(dir / "summary.json");
  if (!in) {
    row.status = "incomplete";
    row.error = "no summary.json: tracking did not finish";
    return row;
  }
  // With exceptions off, a syntax error comes back as a discarded value. Valid JSON such as [1] is
  // turned away too, as it has no keys to look up.
  nlohmann::json summary = nlohmann::json::parse(in, nullptr, false);
  if (summary.is_discarded() || !summary.is_object()) {
    row.status = "unreadable";
    row.error = (dir / "summary.json").string() + ": not valid JSON";
    return row;
  }
  // A value as text: strings as they are, numbers and the like as JSON. An
  // array or object is no figure; left out, also because dump() recurses once
  // per level of nesting and a crafted file overflows the stack.
  auto text = [&](const char* key) {
    const auto it = summary.find(key);
    if (it == summary.end() || it->is_structured()) return std::string();
    // dump() would put quotes around a string; a number such as 450 becomes 450.
    return it->is_string() ? it->get<std::string>() : it->dump();
  };
  row.recording = text("recording");
  row.status = text("status").empty() ? "unreadable" : text("status");
  row.error = text("error");
  row.frames_tracked = text("frames_tracked");
  return row;
}

// Quotes a cell only if it holds a comma, quote or line break, doubling inner quotes: a "b", c
// becomes "a ""b"", c".
std::string CsvCell(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace

bool FindRecordings(const std::vector<std::string>& dirs, std::vector<StudyRow>* rows, std::string* error) {
  rows->clear();
  for (const std::string& top : dirs) {
    std::error_code ec;
    if (!fs::is_directory(top, ec)) {
      *error = top + ": no such directory";
      return false;
    }
    std::vector<fs::path> found;
    auto is_recording = [](const fs::path& d) {
      std::error_code e;
      return fs::is_regular_file(d / "summary.json", e) || fs::is_regular_file(d / "joints.csv", e);
    };
    // The iterator yields only what lies below top, so top itself is tested here.
    if (is_recording(top)) found.push_back(top);
    for (fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      if (it->is_directory(ec) && is_recording(it->path())) found.push_back(it->path());
    }
    // An error also ends the loop above, so this check tells a failed walk from a finished one.
    if (ec) {
      *error = top + ": cannot be walked: " + ec.message();
      return false;
    }
    for (const fs::path& dir : found) rows->push_back(ReadRecording(dir));
  }
  // Directory iteration has no specified order; sorting makes the table repeatable.
  std::sort(rows->begin(), rows->end(), [](const StudyRow& a, const StudyRow& b) { return a.path < b.path; });
  return true;
}

std::string StudyCsv(const std::vector<StudyRow>& rows) {
  std::string out = "path,recording,status,error,frames_tracked";
  for (const std::string& column : Measures::SummaryColumns()) out += "," + column;
  out += "\n";
  for (const StudyRow& row : rows) {
    out += CsvCell(row.path) + "," + CsvCell(row.recording) + "," + CsvCell(row.status) + "," + CsvCell(row.error) +
           "," + CsvCell(row.frames_tracked);
    for (const std::string& figure : row.figures) out += "," + CsvCell(figure);
    out += "\n";
  }
  return out;
}

int RunSummarize(const std::vector<std::string>& dirs, const std::string& output) {
  std::vector<StudyRow> rows;
  std::string error;
  if (!FindRecordings(dirs, &rows, &error)) {
    fprintf(stderr, "Error: %s\n", error.c_str());
    return 1;
  }
  if (rows.empty()) {
    fprintf(stderr, "Error: no tracked recordings (summary.json or joints.csv) below the given directories\n");
    return 1;
  }
  if (!Utility::WriteFileWhole(output, StudyCsv(rows), &error)) {
    fprintf(stderr, "Error: %s\n", error.c_str());
    return 1;
  }
  const long ok = std::count_if(rows.begin(), rows.end(), [](const StudyRow& r) { return r.status == "ok"; });
  printf("%zu recordings (%ld tracked completely) -> %s\n", rows.size(), ok, output.c_str());
  return 0;
}

}  // namespace Reports
