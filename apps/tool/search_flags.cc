/*
 * Binds the two search switches to the caller's struct. CLI11 writes through these references
 * during parsing, so flags must outlive this call, as eval's shared arguments do.
 */
#include "apps/tool/commands.h"

void AddSearchFlags(CLI::App* cmd, SearchFlags* flags) {
  cmd->add_flag("--no-end-split", flags->no_end_split,
                "Search every joint among all its votes (by default the head joints are kept to one end of the body "
                "and the rump joints to the other, the end chosen by all their votes together)");
  cmd->add_flag("--no-settle", flags->no_settle,
                "End each joint's search where its window reaches the smallest size, as the live program does (by "
                "default the search goes on at that window until the estimate stops moving)");
}
