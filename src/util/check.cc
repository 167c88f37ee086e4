/*
 * Prints the diagnostic of a failed check and ends the process, so neither function returns to its
 * caller.
 */
#include "util/check.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace Utility {

void UtilityCheckFailed(const char* cond, const char* file, int line) {
  printf("Utility_Check(%s) : %s : line %d\n", cond, file, line);
  fflush(stdout);
  // The parent sees only the low eight bits of the status, so -1 arrives as 255.
  exit(-1);
}

void CheckFailed(const char* cond, const char* file, const char* func, const char* fmt, ...) {
  fflush(stdout);
  fprintf(stderr, "Check failed: %s (in %s, %s)", cond, file, func);
  if (fmt != nullptr) {
    fputs(": ", stderr);
    va_list args;
    va_start(args, fmt);
    vfprintf(stderr, fmt, args);
    va_end(args);
  }
  fputc('\n', stderr);
  fflush(stderr);
  exit(kCheckFailStatus);
}

}  // namespace Utility
