// pyxite-replay --json [FILE...]: one JSON document a machine, each on a line of its own
// (JSON Lines), for every FILE in turn or, without one, for the processor it runs on.
#pragma once
#include "driver/replay_options.h"

// A FILE that cannot be read gets the line {"source": FILE, "error": REASON} in its place
// (and the usual message on standard error); the others are still read. EXIT_DONE, or
// EXIT_BAD_MACHINE when any FILE could not be read.
int run_json_mode(int argc, char** argv, const replay_options& options);
