/*
 * Turns a recording's measures, summary and filtered joints into CSV text, a CSV file and HDF5
 * groups. The text builders share AppendNumber, which leaves a non-finite value as an empty cell,
 * while the HDF5 side stores missing joints as NaN through WriteDataset. Names and values come
 * from separate Measures functions and are matched by index, so both must keep the same order. The
 * HDF5 groups are added to an existing file in place, whereas the filtered CSV is built under a
 * temporary name and then renamed.
 */
#include "reports/analysis_files.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include <hdf5.h>

#include "tracking/joint_files.h"

namespace Reports {

namespace {

void AppendNumber(double v, std::string* out) {
  if (!std::isfinite(v)) return;  // empty cell
  char buf[32];
  // Whole values below 1e9 in size print without decimals, so 100 gives "100" while 3.3333 gives
  // "3.333".
  if (v == std::floor(v) && std::abs(v) < 1e9) {
    snprintf(buf, sizeof(buf), "%.0f", v);
  } else {
    snprintf(buf, sizeof(buf), "%.3f", v);
  }
  *out += buf;
}

// Creates one float32 dataset and tags it with its units. dims[0] is the row count, and data must
// hold the product of all dims, with the last dimension varying fastest.
bool WriteDataset(hid_t group, const char* name, int rank, const hsize_t* dims, const float* data,
                  const char* units) {
  hid_t space = H5Screate_simple(rank, dims, nullptr);
  hid_t props = H5Pcreate(H5P_DATASET_CREATE);
  // HDF5 refuses a chunk size of zero, so an empty table gets no chunks, and no deflate either,
  // since that needs a chunked layout. Otherwise a chunk spans up to 4096 rows and the full width
  // of the other dimensions: 10000 x 12 x 3 is cut into chunks of 4096 x 12 x 3.
  if (dims[0] > 0) {
    hsize_t chunk[3] = {std::min<hsize_t>(dims[0], 4096), rank > 1 ? dims[1] : 0, rank > 2 ? dims[2] : 0};
    H5Pset_chunk(props, rank, chunk);
    H5Pset_deflate(props, 4);
  }
  hid_t set = H5Dcreate2(group, name, H5T_NATIVE_FLOAT, space, H5P_DEFAULT, props, H5P_DEFAULT);
  bool ok = set >= 0 && (dims[0] == 0 || H5Dwrite(set, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) >= 0);
  if (ok) {
    hid_t type = H5Tcopy(H5T_C_S1);
    // The fixed-length string type includes the terminating zero, so "mm" takes 3 bytes.
    H5Tset_size(type, strlen(units) + 1);
    hid_t scalar = H5Screate(H5S_SCALAR);
    hid_t attr = H5Acreate2(set, "units", type, scalar, H5P_DEFAULT, H5P_DEFAULT);
    ok = attr >= 0 && H5Awrite(attr, type, units) >= 0;
    if (attr >= 0) H5Aclose(attr);
    H5Sclose(scalar);
    H5Tclose(type);
  }
  if (set >= 0) H5Dclose(set);
  H5Pclose(props);
  H5Sclose(space);
  return ok;
}

// Flattens the rows frame by frame, then joint by joint. A missing joint still takes its slots, as
// NaN, so the array lengths agree with dims built from kTopJointNum joints per row.
bool WriteFilteredGroup(hid_t file, const std::vector<Tracking::TrackedFrame>& rows) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> position, pixel, likelihood;
  for (const auto& row : rows) {
    for (const auto& j : row.joints) {
      position.insert(position.end(), {j.found ? j.camera_mm.x : nan, j.found ? j.camera_mm.y : nan,
                                       j.found ? j.camera_mm.z : nan});
      pixel.insert(pixel.end(), {j.found ? j.pixel.x : nan, j.found ? j.pixel.y : nan});
      likelihood.push_back(j.found ? j.likelihood : nan);
    }
  }
  hid_t group = H5Gcreate2(file, "filtered", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  if (group < 0) return false;
  const hsize_t n = rows.size();
  const hsize_t pos_dims[3] = {n, kTopJointNum, 3}, px_dims[3] = {n, kTopJointNum, 2}, l_dims[2] = {n, kTopJointNum};
  bool ok = WriteDataset(group, "position_mm", 3, pos_dims, position.data(),
                         "filtered camera frame X, Y, Z in mm; NaN if missing") &&
            WriteDataset(group, "pixel", 3, px_dims, pixel.data(), "image column, row of the filtered position") &&
            WriteDataset(group, "likelihood", 2, l_dims, likelihood.data(),
                         "likelihood of the kept sample; 0 where a gap was filled; NaN if missing");
  H5Gclose(group);
  return ok;
}

bool WriteMeasuresGroup(hid_t file, const std::vector<Measures::FrameMeasures>& measures) {
  hid_t group = H5Gcreate2(file, "measures", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  if (group < 0) return false;
  const auto& columns = Measures::MeasureColumns();
  // Rows are turned into columns here, since each measure becomes a dataset of its own.
  // MeasureValues must give at least one value per column.
  std::vector<std::vector<float>> data(columns.size());
  for (const auto& m : measures) {
    const std::vector<double> values = Measures::MeasureValues(m);
    for (size_t c = 0; c < columns.size(); ++c) data[c].push_back(static_cast<float>(values[c]));
  }
  bool ok = true;
  const hsize_t dims[1] = {measures.size()};
  for (size_t c = 0; c < columns.size() && ok; ++c) {
    ok = WriteDataset(group, columns[c].name, 1, dims, data[c].data(), columns[c].units);
  }
  H5Gclose(group);
  return ok;
}

}  // namespace

std::string MeasuresCsv(const std::vector<Measures::FrameMeasures>& measures) {
  std::string out;
  out.reserve(100 * (measures.size() + 1));
  for (const auto& column : Measures::MeasureColumns()) {
    if (!out.empty()) out += ',';
    out += column.name;
  }
  out += '\n';
  for (const auto& m : measures) {
    const std::vector<double> values = Measures::MeasureValues(m);
    for (size_t c = 0; c < values.size(); ++c) {
      if (c > 0) out += ',';
      AppendNumber(values[c], &out);
    }
    out += '\n';
  }
  return out;
}

std::string SummaryCsv(const Measures::RecordingSummary& summary) {
  std::string header, row;
  const std::vector<double> values = Measures::SummaryValues(summary);
  const auto& columns = Measures::SummaryColumns();
  for (size_t c = 0; c < columns.size(); ++c) {
    if (c > 0) header += ',', row += ',';
    header += columns[c];
    AppendNumber(values[c], &row);
  }
  return header + "\n" + row + "\n";
}

bool WriteFilteredCsv(const std::string& path, const std::vector<Tracking::TrackedFrame>& filtered,
                      std::string* error) {
  // The final name is touched only after Close has succeeded, so until then path keeps whatever it
  // held before.
  const std::string part = path + ".part";
  Tracking::JointsCsvWriter csv;
  if (!csv.Open(part, error)) return false;
  for (const auto& row : filtered) csv.Write(row);
  std::error_code ec;
  if (!csv.Close(error)) {
    std::filesystem::remove(part, ec);
    return false;
  }
  std::filesystem::rename(part, path, ec);
  if (ec) *error = path + ": cannot be written";
  return !ec;
}

bool AddAnalysisToH5(const std::string& path, const std::vector<Tracking::TrackedFrame>& filtered,
                     const std::vector<Measures::FrameMeasures>& measures, std::string* error) {
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);  // failures are reported by us, with the file's name
  hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  if (file < 0) {
    *error = path + ": cannot be opened to add the filtered joints and measures";
    return false;
  }
  for (const char* group : {"filtered", "measures"}) {
    // H5Gcreate2 fails on a name already in use, so groups left by an earlier call are unlinked
    // first; on a first call there is nothing to delete.
    if (H5Lexists(file, group, H5P_DEFAULT) > 0) H5Ldelete(file, group, H5P_DEFAULT);
  }
  bool ok = WriteFilteredGroup(file, filtered) && WriteMeasuresGroup(file, measures);
  // H5Fclose stands before ok in the expression so that it runs even after a failed write. Its own
  // failure counts too, since buffered data may reach the disk only then.
  ok = H5Fclose(file) >= 0 && ok;
  if (!ok) *error = path + ": cannot write the filtered joints and measures";
  return ok;
}

}  // namespace Reports
