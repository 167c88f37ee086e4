/*
 * Saves the rows of a tracking run to disk and reads them back for a resumed run. Fields lists a
 * row's members once for both directions: RecordWriter turns them into bytes, and ReadFields turns
 * the same << into reads from a RecordReader. TrackStateWriter expects Start, then Append for each
 * row, then Close, which reports write errors met on the way. ReadTrackState compares the stored
 * description before it touches the background or the rows.
 */
#include "tracking/track_state.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <opencv2/imgcodecs.hpp>

#include "tracking/recording.h"

namespace Tracking {

namespace fs = std::filesystem;

namespace {

constexpr char kRowsFile[] = "rows.bin";
constexpr char kDescriptionFile[] = "state.json";
constexpr char kBackgroundFile[] = "background.png";
// If the process dies, at most 15 appended rows are still waiting in the stdio buffer.
constexpr int kRowsPerFlush = 16;

// Field by field, so the record has no padding and a fixed size.
class RecordWriter {
 public:
  template <typename T>
  RecordWriter& operator<<(const T& value) {
    // Bytes are copied as they lie in memory, so the file follows this machine's byte order and
    // type sizes.
    const char* p = reinterpret_cast<const char*>(&value);
    bytes.append(p, sizeof(T));
    return *this;
  }
  std::string bytes;
};

// A flag is read through its byte: any value but 0 or 1 would be an invalid
// bool, so the record is marked damaged instead.
class RecordReader {
 public:
  explicit RecordReader(const char* data) : p_(data) {}
  template <typename T>
  RecordReader& operator>>(T& value) {
    // Copied rather than cast, because a field in the packed record may start at an address
    // unsuitable for its type.
    std::memcpy(&value, p_, sizeof(T));
    p_ += sizeof(T);
    return *this;
  }
  // Being no template, this overload is chosen over the one above for bool.
  RecordReader& operator>>(bool& value) {
    static_assert(sizeof(bool) == 1, "a flag is one byte of the record");
    const unsigned char byte = static_cast<unsigned char>(*p_++);
    // The mark stays set once made, and the position still advances, so the caller can read the
    // whole record and ask damaged() once.
    damaged_ = damaged_ || byte > 1;
    value = byte == 1;
    return *this;
  }
  bool damaged() const { return damaged_; }

 private:
  const char* p_;
  bool damaged_ = false;
};

// The order of fields here is the file format. A member added to StateRow is kept across a resume
// only if it is listed here as well.
template <typename Stream, typename Row>
void Fields(Stream& s, Row& row) {
  auto& t = row.tracked;
  s << t.frame << t.time_s << t.has_mouse << t.box.x << t.box.y << t.box.width << t.box.height;
  for (auto& j : t.joints) {
    s << j.found << j.camera_mm.x << j.camera_mm.y << j.camera_mm.z << j.pixel.x << j.pixel.y << j.likelihood;
  }
  auto& e = row.evidence;
  s << e.frame << e.usable << e.centre_mm.x << e.centre_mm.y << e.body_length_mm << e.high_end_mm << e.heading
    << e.forest << e.width << e.height << e.log_ratio;
  s << row.region_box.x << row.region_box.y << row.region_box.width << row.region_box.height << row.region_area;
  s << row.shape.valid << row.shape.area_mm2 << row.shape.width_mm << row.shape.back_height_mm;
}

// The same fields in the reading direction.
struct ReadFields {
  RecordReader& r;
  template <typename T>
  ReadFields& operator<<(T& value) {
    r >> value;
    return *this;
  }
};

size_t RecordSize() {
  // Measured by writing a default row, so the size follows Fields without a constant to keep in
  // step.
  RecordWriter w;
  StateRow row;
  Fields(w, row);
  return w.bytes.size();
}

// The run's description as stored: with the record size, so rows written by
// a program whose records differ are never read as this one's.
nlohmann::json StoredDescription(const nlohmann::json& description) {
  nlohmann::json stored = description;
  stored["state_record_bytes"] = RecordSize();
  return stored;
}

}  // namespace

std::string TrackStateDir(const std::string& output_dir) { return output_dir + "/.track_state"; }

TrackStateWriter::~TrackStateWriter() {
  if (file_ != nullptr) fclose(file_);
}

bool TrackStateWriter::Start(const std::string& output_dir, const nlohmann::json& description,
                             const cv::Mat& background, size_t rows_kept, std::string* error) {
  const std::string dir = TrackStateDir(output_dir);
  std::error_code ec;
  // A fresh start clears the folder first, so that old rows cannot end up beside a new
  // description.
  if (rows_kept == 0) fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  path_ = dir + "/" + kRowsFile;
  if (rows_kept > 0) {
    // The cut must come before the file is opened for appending, since new records go to its end.
    // If records were 100 bytes, keeping 3 rows of a 350-byte file would cut it to 300, and the
    // next row would start on a record boundary.
    fs::resize_file(path_, rows_kept * RecordSize(), ec);  // drops a record cut short
  } else {
    std::ofstream json(dir + "/" + kDescriptionFile);
    json << StoredDescription(description).dump(2) << "\n";
    if (!json || !cv::imwrite(dir + "/" + kBackgroundFile, background)) {
      *error = dir + ": the state for resuming cannot be written";
      return false;
    }
  }
  file_ = fopen(path_.c_str(), rows_kept > 0 ? "ab" : "wb");
  // Here ec holds the result of the last call that set it: resize_file when rows are kept,
  // otherwise create_directories.
  if (ec || file_ == nullptr) {
    *error = path_ + ": cannot be written";
    return false;
  }
  return true;
}

void TrackStateWriter::Append(const StateRow& row) {
  // Without an open file, before Start or after Close, rows are dropped silently.
  if (file_ == nullptr) return;
  RecordWriter w;
  Fields(w, row);
  // A failure is only remembered here; Close reports it, so tracking itself goes on.
  if (fwrite(w.bytes.data(), 1, w.bytes.size(), file_) != w.bytes.size()) failed_ = true;
  if (++unflushed_ >= kRowsPerFlush) {
    unflushed_ = 0;
    if (fflush(file_) != 0) failed_ = true;
  }
}

bool TrackStateWriter::Close(std::string* error) {
  if (file_ == nullptr) return true;
  // fclose writes out what is still buffered, so its result counts as a write result too.
  const bool closed = fclose(file_) == 0;
  // Cleared even on failure, so the destructor does not close the file a second time.
  file_ = nullptr;
  if (closed && !failed_) return true;
  *error = path_ + ": the state for resuming could not be written";
  return false;
}

bool ReadTrackState(const std::string& output_dir, const nlohmann::json& description, std::vector<StateRow>* rows,
                    cv::Mat* background, std::string* error) {
  const std::string dir = TrackStateDir(output_dir);
  std::ifstream json(dir + "/" + kDescriptionFile);
  if (!json) {
    *error = "no interrupted run in " + output_dir;
    return false;
  }
  // With exceptions turned off, broken JSON, such as a half-written file, gives a discarded value
  // and is refused like a description that differs.
  nlohmann::json stored = nlohmann::json::parse(json, nullptr, false);
  if (stored.is_discarded() || stored != StoredDescription(description)) {
    *error = dir + "/" + kDescriptionFile + ": made by a run with other inputs or options";
    return false;
  }
  if (!ReadBackgroundImage(dir + "/" + kBackgroundFile, background, error)) return false;
  const std::string rows_path = dir + "/" + kRowsFile;
  std::ifstream in(rows_path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (!in.good() && !in.eof()) {
    *error = rows_path + ": cannot be read";
    return false;
  }
  const size_t size = RecordSize();
  rows->clear();
  // Only whole records are read. If records were 100 bytes, a 250-byte file would give rows at 0
  // and 100, and the last 50 bytes would be ignored.
  for (size_t at = 0; at + size <= bytes.size(); at += size) {
    RecordReader reader(bytes.data() + at);
    ReadFields fields{reader};
    StateRow row;
    Fields(fields, row);
    if (reader.damaged()) {
      *error = rows_path + ": record " + std::to_string(at / size) + " is damaged (a flag is neither 0 nor 1)";
      return false;
    }
    rows->push_back(row);
  }
  return true;
}

void RemoveTrackState(const std::string& output_dir) {
  std::error_code ec;
  // The error code overload does not throw on a file system error, and the result is ignored, so a
  // folder that cannot be deleted does not fail the run.
  fs::remove_all(TrackStateDir(output_dir), ec);
}

}  // namespace Tracking
