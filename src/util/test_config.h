// Test support: temporary directories and configuration files made from the
// shipped pose_config.ini with chosen keys replaced or left out.
#ifndef MOUSE_POSE_UTIL_TEST_CONFIG_H_
#define MOUSE_POSE_UTIL_TEST_CONFIG_H_

#include <map>
#include <set>
#include <string>

namespace testing_util {

// True in the AddressSanitizer build, where the same code runs 3 to 5 times
// slower: a test whose input is sized for time (so that a process can still
// be stopped mid-run), not for what it checks, may take less of it there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif
#else
inline constexpr bool kSanitizerBuild = false;
#endif

// Path of the configuration file shipped with the sources.
std::string ShippedConfigPath();

// A new empty directory below the system's temporary directory ($TMPDIR or
// /tmp). It is removed with everything in it when the process that made it
// ends, unless a test failed or MP_KEEP_TEST_DIRS is set (kept for a look).
std::string MakeTempDir();

// Whether a test of this program has failed so far: defined by the test
// programs (test_outcome.cc), absent from others (benchmarks), which count as
// never failing.
bool TestsFailed() __attribute__((weak));

// Writes the shipped configuration to dir/pose_config.ini with the values of
// `overrides` replacing (or adding) keys and the keys in `drop` left out.
// Returns the written file's path.
std::string WriteConfig(const std::string& dir,
                        const std::map<std::string, std::string>& overrides = {},
                        const std::set<std::string>& drop = {});

// Reads the shipped configuration into Config() with data_path pointing to a
// fresh temporary directory (plus any overrides). Returns that data directory.
// Each call replaces what an earlier one read.
std::string LoadTestConfig(const std::map<std::string, std::string>& overrides = {});

// Death-test statements print to stdout; this sends it to stderr, where the
// death test's matcher looks.
void StdoutToStderr();

}  // namespace testing_util

#endif  // MOUSE_POSE_UTIL_TEST_CONFIG_H_
