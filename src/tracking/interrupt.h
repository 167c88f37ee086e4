// Ctrl-C for batch tracking: the first SIGINT or SIGTERM asks the tracker to
// stop issuing frames; the frames already tracked are finished, resolved and
// written as usual, so the outputs stay whole. A second signal ends the
// process at once (the default action).
#ifndef MOUSE_POSE_TRACKING_INTERRUPT_H_
#define MOUSE_POSE_TRACKING_INTERRUPT_H_

namespace Tracking {

// Routes SIGINT and SIGTERM to RequestStop (once per process is enough).
void InstallInterruptHandler();

void RequestStop();
bool StopRequested();
void ClearStopRequest();

}  // namespace Tracking

#endif  // MOUSE_POSE_TRACKING_INTERRUPT_H_
