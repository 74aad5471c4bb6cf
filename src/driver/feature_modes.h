// The modes of pyxite-replay that tell a machine's features: --level, --compare, --baseline.
// Each reads its machines as load_machine does (a file, - for standard input, this machine
// where none is given), prints on standard output and returns the exit status.
#pragma once
#include "driver/replay_options.h"

// --level[=vN] [FILE...]: one line a machine; with a level, lines only for the machines that
// do not meet it. 0, or 1 where a machine does not meet the level; 2 where one cannot be read.
int run_level_mode(int argc, char** argv, const replay_options& options);
// --compare A [B]: cmp's convention, 0 when equal (nothing printed), 1 when they differ, 2 on
// an error.
int run_compare_mode(int argc, char** argv, const replay_options& options);
// --baseline [FILE...]: the features every machine has, and their level, on one line.
int run_baseline_mode(int argc, char** argv, const replay_options& options);
