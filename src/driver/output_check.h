// What a run printed must have reached standard output and standard error.
#pragma once

#include "record/write_error.h"

// Registers the check that runs last when the process exits, after every other exit handler
// (call it first thing in main). It flushes standard output and looks at both streams; when a
// write failed, whatever the exit status was, the process ends with EXIT_WRITE_ERROR after
// "PROGRAM: write error: REASON" on standard error (no message when the reader of a pipe went
// away, the usual end of `| head`).
void check_output_at_exit(const char* program);
// The program's name as given to check_output_at_exit ("" before): every note the run writes
// on standard error begins with it and a colon.
const char* program_name();
