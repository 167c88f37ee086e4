/*
 * Runs a synthetic recording through the whole analysis and reads the resulting files back from
 * disk, comparing row counts, a few known values and dataset sizes. A second test blocks the
 * output paths and checks that the error names the file concerned.
 */
#include "reports/analysis_files.h"

#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>
#include <hdf5.h>

#include "measures/measures.h"
#include "measures/summary.h"
#include "reports/recording_analysis.h"
#include "reports/reports_testutil.h"
#include "tracking/joint_files_testutil.h"
#include "util/text_file.h"

namespace {

namespace fs = std::filesystem;

// Flattens a dataset of any rank, so callers compare its size with the product of the dimensions.
// A file or dataset that cannot be opened gives an empty vector, which then fails that comparison.
std::vector<float> ReadFloats(const std::string& path, const char* name) {
  std::vector<float> values;
  hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) return values;
  hid_t set = H5Dopen2(file, name, H5P_DEFAULT);
  if (set >= 0) {
    hid_t space = H5Dget_space(set);
    values.resize(H5Sget_simple_extent_npoints(space));
    H5Dread(set, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    H5Sclose(space);
    H5Dclose(set);
  }
  H5Fclose(file);
  return values;
}

// Every file of a recording's analysis, readable back, the raw joints untouched.
TEST(AnalysisFilesTest, WritesEveryFile) {
  std::vector<Measures::Silhouette> shapes;
  const auto rows = testing_util::CircleWalk(300, &shapes);
  nlohmann::json summary;
  bool ok = false;
  std::string error;
  const std::string dir = testing_util::AnalysedRecording(rows, shapes, &summary, &ok, &error);
  ASSERT_TRUE(ok) << error;
  for (const std::string& file : Reports::AnalysisFiles()) EXPECT_TRUE(fs::is_regular_file(dir + "/" + file)) << file;
  // A leftover .part file would mean that a write was not followed by its rename.
  for (const auto& entry : fs::directory_iterator(dir)) EXPECT_NE(entry.path().extension(), ".part") << entry.path();

  const auto measures = testing_util::ReadCsv(dir + "/measures.csv");
  ASSERT_EQ(measures.size(), rows.size() + 1);
  EXPECT_EQ(measures[0][0], "frame");
  EXPECT_EQ(measures[0][1], "time_s");
  EXPECT_EQ(measures[1][0], "100");
  // The first row is frame 100, at 30 frames/s 3.3333 s. The CSV keeps three decimals, so reading
  // back 3.333 is off by 0.0003, within the tolerance.
  EXPECT_NEAR(std::stod(measures[1][1]), 100 / 30.0, 1e-3);

  const auto figures = testing_util::ReadCsv(dir + "/summary.csv");
  ASSERT_EQ(figures.size(), 2u);
  ASSERT_EQ(figures[0].size(), Measures::SummaryColumns().size());
  // Column 5 is a fixed position in SummaryColumns(), so a column inserted before it shifts this
  // check and the next.
  EXPECT_EQ(figures[0][5], "rears");
  EXPECT_EQ(figures[1][5], "1");
  EXPECT_EQ(summary["behaviour"]["rears"], 1);
  EXPECT_TRUE(summary["arena"]["found"]);
  EXPECT_NEAR(summary["arena"]["width_mm"].get<double>(), 600, 6);

  const auto raw_csv_header = testing_util::ReadCsv(dir + "/joints_filtered.csv");
  // Three header rows come on top of one row per frame.
  ASSERT_EQ(raw_csv_header.size(), rows.size() + 3);
  EXPECT_EQ(raw_csv_header[0][0], "scorer");

  const std::string h5 = dir + "/joints.h5";
  const auto raw = testing_util::ReadJointsH5(h5);
  ASSERT_TRUE(raw.ok);
  EXPECT_EQ(raw.frame.size(), rows.size());
  EXPECT_EQ(ReadFloats(h5, "filtered/position_mm").size(), rows.size() * kTopJointNum * 3);
  EXPECT_EQ(ReadFloats(h5, "filtered/likelihood").size(), rows.size() * kTopJointNum);
  for (const auto& column : Measures::MeasureColumns()) {
    EXPECT_EQ(ReadFloats(h5, (std::string("measures/") + column.name).c_str()).size(), rows.size()) << column.name;
  }
  const std::vector<float> speed = ReadFloats(h5, "measures/speed_mm_s");
  // speed is indexed by row, not by frame number: row 20 lies where the animal moves at about 200
  // mm/s, row 100 where it stands still.
  EXPECT_NEAR(speed[20], 200, 2);
  EXPECT_NEAR(speed[100], 0, 1e-3);
}

// A directory that cannot take the files: the failure names the file, and
// nothing half-written is left.
TEST(AnalysisFilesTest, UnwritableFileIsNamed) {
  const std::string dir = testing::TempDir() + "/analysis_unwritable";
  fs::remove_all(dir);
  // A directory in the way makes the write fail even for root, whom permission bits would not
  // stop.
  fs::create_directories(dir + "/measures.csv");  // a directory where the file should go
  std::string error;
  EXPECT_FALSE(Utility::WriteFileWhole(dir + "/measures.csv", "frame\n", &error));
  EXPECT_NE(error.find("measures.csv"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(dir + "/measures.csv.part"));
  // No joints.h5 was made in this folder, so opening it fails before the empty inputs matter. The
  // new message replaces the one about measures.csv in error.
  EXPECT_FALSE(Reports::AddAnalysisToH5(dir + "/joints.h5", {}, {}, &error));
  EXPECT_NE(error.find("joints.h5"), std::string::npos) << error;
}

}  // namespace
