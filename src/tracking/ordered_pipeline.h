// Frames of a recording through a bounded parallel pipeline: each frame is
// processed on any worker, in any order, then consumed one at a time in the
// order given. A few frames per worker are in flight at any time, whatever the
// recording's length.
#ifndef MOUSE_POSE_TRACKING_ORDERED_PIPELINE_H_
#define MOUSE_POSE_TRACKING_ORDERED_PIPELINE_H_

#include <atomic>
#include <memory>
#include <vector>

#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/task_arena.h>

#include "tracking/interrupt.h"

namespace Tracking {

// Frames in flight per worker: enough to keep both the reader and the workers
// busy, few enough that memory stays small (a frame with video is ~5 MB).
constexpr int kTokensPerThread = 4;

// Runs every frame of `frames` (Item::frame is set before `process`) through
// `process` (parallel) and `consume` (in order). Stops issuing frames once
// `consume` returns false or an interruption is requested (interrupt.h).
template <typename Item, typename Process, typename Consume>
void RunInOrder(tbb::task_arena& arena, const std::vector<int>& frames, Process process, Consume consume) {
  if (frames.empty()) return;
  std::atomic<bool> stop{false};
  size_t next = 0;
  arena.execute([&] {
    tbb::parallel_pipeline(
        static_cast<size_t>(arena.max_concurrency() * kTokensPerThread),
        tbb::make_filter<void, Item*>(tbb::filter_mode::serial_in_order,
                                      [&](tbb::flow_control& fc) -> Item* {
                                        if (next >= frames.size() || stop.load() || StopRequested()) {
                                          fc.stop();
                                          return nullptr;
                                        }
                                        Item* item = new Item;
                                        item->frame = frames[next++];
                                        return item;
                                      }) &
            tbb::make_filter<Item*, Item*>(tbb::filter_mode::parallel,
                                           [&](Item* item) {
                                             if (!stop.load()) process(item);
                                             return item;
                                           }) &
            tbb::make_filter<Item*, void>(tbb::filter_mode::serial_in_order, [&](Item* item) {
              std::unique_ptr<Item> owned(item);
              if (!stop.load() && !consume(item)) stop.store(true);
            }));
  });
}

// first, first + 1, ..., last - 1.
inline std::vector<int> FrameRange(int first, int last) {
  std::vector<int> frames;
  for (int f = first; f < last; ++f) frames.push_back(f);
  return frames;
}

}  // namespace Tracking

#endif  // MOUSE_POSE_TRACKING_ORDERED_PIPELINE_H_
