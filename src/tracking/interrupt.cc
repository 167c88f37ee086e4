/*
 * Keeps one process-wide atomic flag that the signal handler or RequestStop sets, StopRequested
 * polls and ClearStopRequest resets.
 */
#include "tracking/interrupt.h"

#include <atomic>
#include <csignal>

namespace Tracking {
namespace {

std::atomic<bool> g_stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void OnInterrupt(int signal_number) {
  g_stop_requested.store(true);
  // Restores the default for the signal that arrived only; the other one keeps its handler.
  std::signal(signal_number, SIG_DFL);  // a second signal ends the process
}

}  // namespace

void InstallInterruptHandler() {
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
}

void RequestStop() { g_stop_requested.store(true); }
bool StopRequested() { return g_stop_requested.load(); }
void ClearStopRequest() { g_stop_requested.store(false); }

}  // namespace Tracking
