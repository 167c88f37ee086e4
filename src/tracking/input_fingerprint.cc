#include "tracking/input_fingerprint.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "util/config.h"

namespace Tracking {

namespace fs = std::filesystem;

namespace {

// Incremental SHA-256 over OpenSSL's EVP interface.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void Add(const void* data, size_t size) { EVP_DigestUpdate(ctx_.get(), data, size); }
  void Add(const std::string& text) { Add(text.data(), text.size()); }
  // Ends the digest, so it can be called once and nothing may be added afterwards. The 32 bytes of
  // SHA-256 become 64 lower-case digits, with a leading zero where needed: 10 gives "0a".
  std::string Hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &size);
    std::string hex;
    char byte[3];
    for (unsigned int i = 0; i < size; ++i) {
      snprintf(byte, sizeof(byte), "%02x", digest[i]);
      hex += byte;
    }
    return hex;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

// Adds a file's bytes to `sha`; false when it cannot be read.
bool AddFile(const std::string& path, Sha256* sha) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and sets the stream's fail state, yet its bytes still
    // count. A file of 1.5 MiB adds 1048576 bytes, then 524288.
    sha->Add(buffer.data(), static_cast<size_t>(in.gcount()));
  }
  // Reaching the end also sets eof and fail, so only bad() tells a real read error. An empty file
  // counts as read.
  return !in.bad();
}

// Every file directly in the recording's directory, sorted by name: name,
// size and modification time in nanoseconds, one line each.
nlohmann::json RecordingListing(const std::string& dir) {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return {{"error", "cannot be listed"}};
  // Directory order is unspecified; without sorting, the same files could give different hashes.
  std::sort(names.begin(), names.end());
  Sha256 sha;
  long long bytes = 0;
  int files = 0;
  for (const std::string& name : names) {
    struct stat st;
    // Subdirectories, and files that vanished since the listing, are left out of both the counts
    // and the hash.
    if (stat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    ++files;
    bytes += st.st_size;
    sha.Add(name + "\t" + std::to_string(st.st_size) + "\t" + std::to_string(st.st_mtim.tv_sec) + "." +
            std::to_string(st.st_mtim.tv_nsec) + "\n");
  }
  return {{"files", files}, {"bytes", bytes}, {"listing_sha256", sha.Hex()}};
}

// The forest as Config() names it: the tests file, each tree file, then the
// end classifier beside them, which may be absent (the ends are then split
// by rule, which gives other results).
std::string ForestSha256() {
  const Config_& c = *Config();
  Sha256 sha;
  std::vector<std::string> paths = {c.btests_fpath};
  for (int i = 0; i < c.tree_num; ++i) paths.push_back(Utility::AddToStr(c.tree_fpath.c_str(), c.test_sub_num, i));
  for (const std::string& path : paths) {
    // The name marks where each file starts; an unreadable one adds a marker.
    sha.Add(fs::path(path).filename().string() + "\n");
    if (!AddFile(path, &sha)) sha.Add(std::string("\0unreadable\0", 12));
  }
  // The body models beside the trees, each present or marked absent.
  for (const std::string* path : {&c.end_classifier_fpath, &c.height_model_fpath, &c.curl_model_fpath}) {
    std::error_code ec;
    sha.Add(fs::path(*path).filename().string() + "\n");
    if (!fs::exists(*path, ec)) {
      sha.Add(std::string("\0absent\0", 8));
    } else if (!AddFile(*path, &sha)) {
      sha.Add(std::string("\0unreadable\0", 12));
    }
  }
  return sha.Hex();
}

}  // namespace

std::string FileSha256(const std::string& path) {
  Sha256 sha;
  // An empty file still gives 64 digits, so an empty string stands for a failed read alone.
  return AddFile(path, &sha) ? sha.Hex() : std::string();
}

nlohmann::json InputFingerprint(const std::string& recording_dir, const TrackOptions& options) {
  nlohmann::json fingerprint;
  fingerprint["results_version"] = kResultsVersion;
  fingerprint["recording"] = RecordingListing(recording_dir);
  fingerprint["forest_sha256"] = ForestSha256();
  fingerprint["configuration_sha256"] = FileSha256(options.config_path);
  fingerprint["orientation_pass"] = options.orientation_pass;
  fingerprint["split_ends"] = options.split_ends;
  fingerprint["settle_joints"] = options.settle_joints;
  fingerprint["background_sha256"] = options.background_path.empty() ? "" : FileSha256(options.background_path);
  return fingerprint;
}

bool TrackedFromSameInputs(const nlohmann::json& summary, const nlohmann::json& fingerprint) {
  if (!summary.is_object()) return false;
  auto status = summary.find("status");
  auto stored = summary.find("fingerprint");
  // Each iterator is checked before it is dereferenced. The whole objects are compared, so a
  // summary stored before a key was added to the fingerprint no longer matches and its recording
  // counts as changed.
  return status != summary.end() && *status == "ok" && stored != summary.end() && *stored == fingerprint;
}

}  // namespace Tracking
