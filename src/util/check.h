// The two ways this code base stops on a broken input.
//
// Utility_Check(cond): the old convention of the data-file writers. Prints
//   "Utility_Check(<cond>) : <file> : line <n>" on standard output and exits
//   with status 255.
// CHECK_COND(cond) / CHECK_COND_MSG(cond, fmt, ...): the checked condition. Writes
//   one diagnostic to standard error naming the condition, the source unit and
//   the operation (plus an optional message), then exits with kCheckFailStatus.
//   Use it for everything outside input can break (files, frames, the camera).
//
// Internal invariants that no input can break stay plain assert()s.
#ifndef MOUSE_POSE_UTIL_CHECK_H_
#define MOUSE_POSE_UTIL_CHECK_H_

namespace Utility {

// Exit status of a failed checked condition: distinct from 1 (quit key, help,
// configuration error) and 255 (Utility_Check), so scripts can tell a bad input
// file from a user's quit.
constexpr int kCheckFailStatus = 3;

[[noreturn]] void UtilityCheckFailed(const char* cond, const char* file, int line);
[[noreturn]] void CheckFailed(const char* cond, const char* file, const char* func,
                              const char* fmt = nullptr, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace Utility

#define Utility_Check(cond)                                           \
  do {                                                                \
    if (!(cond)) Utility::UtilityCheckFailed(#cond, __FILE__, __LINE__); \
  } while (0)

#define CHECK_COND(cond)                                                \
  do {                                                                  \
    if (!(cond)) Utility::CheckFailed(#cond, __FILE__, __func__);       \
  } while (0)

#define CHECK_COND_MSG(cond, ...)                                              \
  do {                                                                         \
    if (!(cond)) Utility::CheckFailed(#cond, __FILE__, __func__, __VA_ARGS__); \
  } while (0)

#endif  // MOUSE_POSE_UTIL_CHECK_H_
