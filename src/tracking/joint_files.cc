/*
 * Turns tracked frames into a CSV file and an HDF5 file, through two writers that share the
 * sequence Open, Write per frame, Close. The CSV writer prints each row straight to a stdio
 * stream; the HDF5 writer collects columns in memory and Flush appends them to the datasets in
 * blocks. Write reports nothing: a failed write is remembered by the stream or in failed_ and
 * comes out at Close, so a caller has to call it and check the result. The Dataset enum ties
 * together layouts, units, handles and buffers.
 */
#include "tracking/joint_files.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <hdf5.h>

namespace Tracking {

const char* const kCsvScorer = "mouse_pose";

namespace {

// Same order as the values printed in JointsCsvWriter::Write; changing one without the other
// mislabels the columns.
const char* const kCoords[] = {"X_mm", "Y_mm", "Z_mm", "x", "y", "likelihood"};
constexpr int kCoordNum = 6;

}  // namespace

JointsCsvWriter::~JointsCsvWriter() {
  if (file_ != nullptr) fclose(file_);
}

bool JointsCsvWriter::Open(const std::string& path, std::string* error) {
  path_ = path;
  file_ = fopen(path.c_str(), "w");
  if (file_ == nullptr) {
    *error = path + ": cannot be created: " + strerror(errno);
    return false;
  }
  const int* top = GetTopJoints();
  fputs("scorer", file_);
  // One cell per joint column plus one for the time: with 12 joints 12 * 6 + 1 = 73, after the
  // row's label.
  for (int i = 0; i < kTopJointNum * kCoordNum + 1; ++i) fprintf(file_, ",%s", kCsvScorer);
  fputs("\nbodyparts", file_);
  for (int i = 0; i < kTopJointNum; ++i) {
    for (int k = 0; k < kCoordNum; ++k) fprintf(file_, ",%s", GetJointName(top[i]));
  }
  fputs(",time\ncoords", file_);
  for (int i = 0; i < kTopJointNum; ++i) {
    for (int k = 0; k < kCoordNum; ++k) fprintf(file_, ",%s", kCoords[k]);
  }
  fputs(",time_s\n", file_);
  return true;
}

void JointsCsvWriter::Write(const TrackedFrame& frame) {
  fprintf(file_, "%d", frame.frame);
  for (const JointSample& j : frame.joints) {
    // Without a mouse, as a joint without votes: a row of nothing but empty
    // values would be read by pandas as the names of the index and dropped.
    if (!frame.has_mouse || !j.found) {
      // Six cells like the other branch, five empty and a 0 for the likelihood, so later columns
      // do not shift.
      fputs(",,,,,,0", file_);
    } else {
      fprintf(file_, ",%.3f,%.3f,%.3f,%.3f,%.3f,%.4f", j.camera_mm.x, j.camera_mm.y, j.camera_mm.z, j.pixel.x,
              j.pixel.y, j.likelihood);
    }
  }
  fprintf(file_, ",%.6f\n", frame.time_s);
}

bool JointsCsvWriter::Close(std::string* error) {
  if (file_ == nullptr) return true;
  // ferror stays set after an earlier failed fprintf, which is how errors from Write are noticed
  // here.
  bool ok = fflush(file_) == 0 && !ferror(file_);
  // fclose stands first so that it runs even when ok is already false.
  ok = fclose(file_) == 0 && ok;
  file_ = nullptr;
  if (!ok) *error = path_ + ": write failed: " + strerror(errno);
  return ok;
}

namespace {

// The values index datasets_, Layout, Units and the data array in Flush, so a new entry needs its
// place in each; kDatasetNum must equal the size of datasets_, now 8.
enum Dataset { kFrame, kHasMouse, kBox, kPosition, kPixel, kLikelihood, kTurnedRound, kTime, kDatasetNum };

// Rows appended to the file at a time (and the chunk size along the frames).
constexpr size_t kBlockRows = 512;

struct DatasetLayout {
  const char* name;
  hid_t type;
  int rank;
  // Only the first rank - 1 entries count; HDF5 does not read the zeros after them.
  hsize_t inner[2];  // dimensions after the frame dimension
};

DatasetLayout Layout(int which) {
  switch (which) {
    case kFrame: return {"frame", H5T_NATIVE_INT32, 1, {0, 0}};
    case kHasMouse: return {"has_mouse", H5T_NATIVE_UINT8, 1, {0, 0}};
    case kBox: return {"box", H5T_NATIVE_INT32, 2, {4, 0}};
    case kPosition: return {"position_mm", H5T_NATIVE_FLOAT, 3, {kTopJointNum, 3}};
    case kPixel: return {"pixel", H5T_NATIVE_FLOAT, 3, {kTopJointNum, 2}};
    case kLikelihood: return {"likelihood", H5T_NATIVE_FLOAT, 2, {kTopJointNum, 0}};
    case kTurnedRound: return {"turned_round", H5T_NATIVE_UINT8, 1, {0, 0}};
    default: return {"time_s", H5T_NATIVE_DOUBLE, 1, {0, 0}};
  }
}

bool WriteStringAttribute(hid_t object, const char* name, const std::string& value) {
  hid_t type = H5Tcopy(H5T_C_S1);
  // Room for the terminating null, which c_str() supplies.
  H5Tset_size(type, value.size() + 1);
  hid_t space = H5Screate(H5S_SCALAR);
  hid_t attr = H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
  bool ok = attr >= 0 && H5Awrite(attr, type, value.c_str()) >= 0;
  if (attr >= 0) H5Aclose(attr);
  H5Sclose(space);
  H5Tclose(type);
  return ok;
}

// The two constant datasets: joint names and joint numbers.
bool WriteJointTables(hid_t file) {
  const int* top = GetTopJoints();
  hsize_t dims[1] = {kTopJointNum};
  hid_t space = H5Screate_simple(1, dims, nullptr);
  size_t width = 0;
  // HDF5 stores these as fixed-width strings, so the longest name plus its null sets the width;
  // "spine_mid" alone needs 10 bytes. The zeroed buffer below terminates and pads the shorter
  // ones.
  for (int i = 0; i < kTopJointNum; ++i) width = std::max(width, strlen(GetJointName(top[i])) + 1);
  std::vector<char> names(width * kTopJointNum, '\0');
  for (int i = 0; i < kTopJointNum; ++i) memcpy(&names[i * width], GetJointName(top[i]), strlen(GetJointName(top[i])));
  hid_t type = H5Tcopy(H5T_C_S1);
  H5Tset_size(type, width);
  H5Tset_strpad(type, H5T_STR_NULLTERM);
  hid_t set = H5Dcreate2(file, "joint_names", type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  bool ok = set >= 0 && H5Dwrite(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, names.data()) >= 0;
  if (set >= 0) H5Dclose(set);
  H5Tclose(type);
  std::vector<int> ids(top, top + kTopJointNum);
  set = H5Dcreate2(file, "joint_ids", H5T_NATIVE_INT32, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  ok = ok && set >= 0 && H5Dwrite(set, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, ids.data()) >= 0;
  if (set >= 0) H5Dclose(set);
  H5Sclose(space);
  return ok;
}

const char* Units(int which) {
  switch (which) {
    case kFrame: return "capture number";
    case kHasMouse: return "1 if a mouse region was found";
    case kBox: return "mouse bounding box x, y, width, height in pixels";
    case kPosition: return "camera frame X, Y, Z in mm; NaN if missing";
    case kPixel: return "image column, row in pixels; NaN if missing";
    case kLikelihood: return "share of supporting votes, 0..1; NaN without a mouse";
    case kTurnedRound: return "1 if the orientation pass turned the frame's joints round";
    default: return "seconds since the recording's first frame";
  }
}

}  // namespace

JointsH5Writer::~JointsH5Writer() {
  // Waiting rows are still written here, but a failure goes unreported; call Close first to learn
  // of it.
  std::string ignored;
  Close(&ignored);
}

bool JointsH5Writer::Open(const std::string& path, std::string* error) {
  path_ = path;
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);  // failures are reported by us, with the file's name
  file_ = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  if (file_ < 0) {
    *error = path + ": cannot be created as an HDF5 file";
    return false;
  }
  bool ok = WriteJointTables(file_) &&
            WriteStringAttribute(file_, "description",
                                 "top-view joints of a mouse, one row per tracked frame");
  for (int d = 0; d < kDatasetNum && ok; ++d) {
    DatasetLayout layout = Layout(d);
    // Starts with no rows and can grow without limit along the frames. For position_mm this gives
    // dims 0 x 12 x 3 and chunks of 512 x 12 x 3.
    hsize_t dims[3] = {0, layout.inner[0], layout.inner[1]};
    hsize_t max_dims[3] = {H5S_UNLIMITED, layout.inner[0], layout.inner[1]};
    hsize_t chunk[3] = {kBlockRows, layout.inner[0], layout.inner[1]};
    hid_t space = H5Screate_simple(layout.rank, dims, max_dims);
    hid_t props = H5Pcreate(H5P_DATASET_CREATE);
    // HDF5 needs a chunked layout both for a dataset that grows and for compression.
    H5Pset_chunk(props, layout.rank, chunk);
    H5Pset_deflate(props, 4);
    if (layout.type == H5T_NATIVE_FLOAT) {
      float nan = std::numeric_limits<float>::quiet_NaN();
      H5Pset_fill_value(props, H5T_NATIVE_FLOAT, &nan);
    }
    datasets_[d] = H5Dcreate2(file_, layout.name, layout.type, space, H5P_DEFAULT, props, H5P_DEFAULT);
    ok = datasets_[d] >= 0 && WriteStringAttribute(datasets_[d], "units", Units(d));
    H5Pclose(props);
    H5Sclose(space);
  }
  if (!ok) {
    *error = path + ": cannot create the datasets";
    // The file stays open for Close to release; failed_ keeps Flush from touching datasets that
    // were not created.
    failed_ = true;
  }
  return ok;
}

void JointsH5Writer::Write(const TrackedFrame& frame) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  frame_.push_back(frame.frame);
  has_mouse_.push_back(frame.has_mouse ? 1 : 0);
  const int box[4] = {frame.box.x, frame.box.y, frame.box.width, frame.box.height};
  box_.insert(box_.end(), box, box + 4);
  for (const JointSample& j : frame.joints) {
    bool have = frame.has_mouse && j.found;
    position_.push_back(have ? j.camera_mm.x : nan);
    position_.push_back(have ? j.camera_mm.y : nan);
    position_.push_back(have ? j.camera_mm.z : nan);
    pixel_.push_back(have ? j.pixel.x : nan);
    pixel_.push_back(have ? j.pixel.y : nan);
    // NaN without a mouse, 0 for a joint unseen on a mouse that was found; the CSV file has 0 in
    // both cases.
    likelihood_.push_back(frame.has_mouse ? (j.found ? j.likelihood : 0.0f) : nan);
  }
  turned_round_.push_back(frame.turned_round ? 1 : 0);
  time_.push_back(frame.time_s);
  // The result can be dropped because a failure stays in failed_.
  if (frame_.size() >= kBlockRows) Flush();
}

bool JointsH5Writer::Flush() {
  if (failed_ || file_ < 0) return false;
  const hsize_t rows = frame_.size();
  if (rows == 0) return true;
  const void* data[kDatasetNum] = {frame_.data(), has_mouse_.data(), box_.data(),
                                   position_.data(), pixel_.data(), likelihood_.data(), turned_round_.data(),
                                   time_.data()};
  for (int d = 0; d < kDatasetNum && !failed_; ++d) {
    DatasetLayout layout = Layout(d);
    // With 1300 frames the last flush has rows_written_ 1024 and rows 276: the extent becomes 1300
    // and the block starts at row 1024.
    hsize_t size[3] = {static_cast<hsize_t>(rows_written_) + rows, layout.inner[0], layout.inner[1]};
    hsize_t start[3] = {static_cast<hsize_t>(rows_written_), 0, 0};
    hsize_t count[3] = {rows, layout.inner[0], layout.inner[1]};
    if (H5Dset_extent(datasets_[d], size) < 0) {
      failed_ = true;
      break;
    }
    // Taken after the extent has grown, since the new rows would lie outside the old space.
    hid_t file_space = H5Dget_space(datasets_[d]);
    hid_t mem_space = H5Screate_simple(layout.rank, count, nullptr);
    failed_ = H5Sselect_hyperslab(file_space, H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
              H5Dwrite(datasets_[d], layout.type, mem_space, file_space, H5P_DEFAULT, data[d]) < 0;
    H5Sclose(mem_space);
    H5Sclose(file_space);
  }
  // Advanced after the loop because each dataset is extended from the same old count.
  rows_written_ += rows;
  frame_.clear();
  has_mouse_.clear();
  box_.clear();
  position_.clear();
  pixel_.clear();
  likelihood_.clear();
  turned_round_.clear();
  time_.clear();
  return !failed_;
}

bool JointsH5Writer::Close(std::string* error) {
  // Not open or already closed: a repeated call returns the same verdict but leaves *error alone.
  if (file_ < 0) return !failed_;
  Flush();
  // The datasets go before the file: by default HDF5 keeps a file open while objects in it are.
  for (int64_t& set : datasets_) {
    if (set >= 0) H5Dclose(set);
    set = -1;
  }
  if (H5Fclose(file_) < 0) failed_ = true;
  file_ = -1;
  if (failed_) *error = path_ + ": write failed";
  return !failed_;
}

}  // namespace Tracking
