/*
 * Compares a tracked synthetic capture with its ground truth and prints the speed, heading,
 * rearing and distance figures as text. The callback loads the configuration, lets ScoreBehaviour
 * fill a score or an error message, and prints the figures only on success. On failure the message
 * goes to stderr and the exit status becomes 1.
 */
#include <cstdio>

#include "apps/tool/commands.h"
#include "evaluation/behaviour_eval.h"

void AddEvalBehaviourCommand(CLI::App& app, ToolContext& ctx) {
  struct Args {
    std::string capture, tracked;
  };
  // Shared with the callback, because parsing fills the paths after this function has returned.
  auto args = std::make_shared<Args>();
  CLI::App* cmd = app.add_subcommand(
      "eval-behaviour",
      "Score a tracked synthetic capture's behaviour measures (speed, heading, rearing, distance) against its "
      "ground truth");
  cmd->add_option("--capture", args->capture, "The synthetic capture (with ground truth)")->required();
  cmd->add_option("--tracked", args->tracked, "`track`'s output directory for it")->required();
  cmd->callback([&ctx, args]() {
    ctx.LoadConfig();
    Evaluation::BehaviourScore s;
    std::string error;
    if (!Evaluation::ScoreBehaviour(args->capture, args->tracked, &s, &error)) {
      fprintf(stderr, "Error: %s\n", error.c_str());
      ctx.status = 1;
      return;
    }
    printf("frames %d, moving %d\n", s.frames, s.moving_frames);
    // Errors, precision and recall are held as fractions and scaled when printed: 0.05 shows as
    // 5.00 %.
    printf("speed: tracked/true median %.4f, median |error| %.2f %%\n", s.speed_ratio_median,
           100 * s.speed_error_median);
    printf("heading error: median %.2f deg, 90th percentile %.2f deg\n", s.heading_error_median_deg,
           s.heading_error_p90_deg);
    printf("rearing: %d true frames, %d detected, %d both: precision %.1f %%, recall %.1f %%\n", s.rear_true_frames,
           s.rear_detected_frames, s.rear_both_frames, 100 * s.rear_precision, 100 * s.rear_recall);
    printf("rearing where a mouse was found: %d true frames, recall %.1f %%\n", s.rear_true_found_frames,
           100 * s.rear_recall_found);
    // The plus flag keeps the sign of the distance error visible in both directions: 0.031 prints
    // as +3.10 %.
    printf("distance: true %.1f mm, tracked %.1f mm, error %+.2f %%\n", s.distance_true_mm, s.distance_tracked_mm,
           100 * s.distance_error);
    printf("distance over the steps with a tracked centroid: true %.1f mm, error %+.2f %%\n",
           s.distance_true_found_mm, 100 * s.distance_error_found);
  });
}
