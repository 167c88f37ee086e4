// libFuzzer target for `summarize`: reading a tracked recording's
// summary.json and summary.csv into a row of the study table, and writing
// the table.
//
// Input: summary.json and summary.csv separated by kSeparator; an absent
// part (no separator: no summary.csv; an empty input: neither) leaves its
// file missing, which is what a killed run leaves.
//
// Checks, besides what the sanitizers catch: exactly the one recording is
// found, with a status and one figure per summary column; the table starts
// with its header.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "measures/summary.h"
#include "reports/study.h"
#include "util/test_config.h"

namespace {

constexpr char kSeparator[] = "\n--part--\n";

std::string g_root;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = testing_util::MakeTempDir();
  std::filesystem::create_directories(g_root + "/study/cage1");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string dir = g_root + "/study/cage1";  // kept from one input to the next
  const size_t cut = input.find(kSeparator);
  if (size == 0) {
    std::ofstream(dir + "/joints.csv") << "frame\n";
  } else {
    std::ofstream(dir + "/summary.json", std::ios::binary) << input.substr(0, cut);
  }
  if (cut != std::string::npos) {
    std::ofstream(dir + "/summary.csv", std::ios::binary) << input.substr(cut + sizeof(kSeparator) - 1);
  }
  std::vector<Reports::StudyRow> rows;
  std::string error;
  if (!Reports::FindRecordings({g_root + "/study"}, &rows, &error)) __builtin_trap();
  if (rows.size() != 1 || rows[0].status.empty()) __builtin_trap();
  if (rows[0].figures.size() != Measures::SummaryColumns().size()) __builtin_trap();
  const std::string table = Reports::StudyCsv(rows);
  if (table.compare(0, 5, "path,") != 0) __builtin_trap();
  for (const char* name : {"joints.csv", "summary.json", "summary.csv"}) unlink((dir + "/" + name).c_str());
  return 0;
}
