/*
 * Loads the two joint files whole into vectors so that tests can index them. ReadDataset handles
 * the numeric datasets, taking the shape from the file itself; ReadJointsH5 chains these reads and
 * then fetches the joint names separately, using the number of joint_ids already read as their
 * count.
 */
#include "tracking/joint_files_testutil.h"

#include <fstream>
#include <sstream>

#include <hdf5.h>

namespace testing_util {

std::vector<std::vector<std::string>> ReadCsv(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    size_t start = 0;
    while (true) {
      size_t comma = line.find(',', start);
      // An empty cell is kept, also after a trailing comma: "a,,b" gives three cells and "a,"
      // gives two, so column numbers stay true.
      cells.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    rows.push_back(cells);
  }
  return rows;
}

namespace {

// The element type must have the size of the HDF5 type passed in, because H5Dread fills the
// vector's memory directly. The rank may be 3 at most, the size of dims.
template <typename T>
bool ReadDataset(hid_t file, const char* name, hid_t type, std::vector<T>* out,
                 std::vector<unsigned long long>* dims_out) {
  hid_t set = H5Dopen2(file, name, H5P_DEFAULT);
  if (set < 0) return false;
  hid_t space = H5Dget_space(set);
  int rank = H5Sget_simple_extent_ndims(space);
  hsize_t dims[3] = {0, 0, 0};
  H5Sget_simple_extent_dims(space, dims, nullptr);
  size_t n = 1;
  dims_out->clear();
  for (int i = 0; i < rank; ++i) {
    n *= dims[i];
    dims_out->push_back(dims[i]);
  }
  out->resize(n);
  // An empty dataset counts as read.
  bool ok = n == 0 || H5Dread(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, out->data()) >= 0;
  H5Sclose(space);
  H5Dclose(set);
  return ok;
}

}  // namespace

JointsH5 ReadJointsH5(const std::string& path) {
  JointsH5 r;
  hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  // ok is false and dims is empty here, so check ok before indexing.
  if (file < 0) return r;
  r.dims.resize(10);
  bool ok = ReadDataset(file, "frame", H5T_NATIVE_INT32, &r.frame, &r.dims[0]) &&
            ReadDataset(file, "has_mouse", H5T_NATIVE_UINT8, &r.has_mouse, &r.dims[1]) &&
            ReadDataset(file, "box", H5T_NATIVE_INT32, &r.box, &r.dims[2]) &&
            ReadDataset(file, "position_mm", H5T_NATIVE_FLOAT, &r.position, &r.dims[3]) &&
            ReadDataset(file, "pixel", H5T_NATIVE_FLOAT, &r.pixel, &r.dims[4]) &&
            ReadDataset(file, "likelihood", H5T_NATIVE_FLOAT, &r.likelihood, &r.dims[5]) &&
            ReadDataset(file, "joint_ids", H5T_NATIVE_INT32, &r.joint_ids, &r.dims[7]) &&
            ReadDataset(file, "turned_round", H5T_NATIVE_UINT8, &r.turned_round, &r.dims[8]) &&
            ReadDataset(file, "time_s", H5T_NATIVE_DOUBLE, &r.time_s, &r.dims[9]);
  hid_t set = H5Dopen2(file, "joint_names", H5P_DEFAULT);
  if (ok && set >= 0) {
    hid_t type = H5Dget_type(set);
    size_t width = H5Tget_size(type);
    std::vector<char> buf(width * r.joint_ids.size());
    ok = H5Dread(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, buf.data()) >= 0;
    // Each name is a fixed-width, null-terminated cell; building the string from a pointer stops
    // at the null and drops the padding.
    for (size_t i = 0; i < r.joint_ids.size(); ++i) r.joint_names.emplace_back(&buf[i * width]);
    r.dims[6] = {r.joint_names.size()};
    H5Tclose(type);
  } else {
    ok = false;
  }
  if (set >= 0) H5Dclose(set);
  H5Fclose(file);
  r.ok = ok;
  return r;
}

}  // namespace testing_util
