// The program: banner, ring-0 start, argument dispatch and the report.
#pragma once

#include "hw/machine.h"
#include "ring0/ring0.h"

// The program's version, as pyxite-replay --version gives it and the tests expect it; the
// banner's title carries it as a literal of its own, and it equals the CMake project's and
// the Debian package's version.
inline constexpr const char PYXITE_VERSION[] = "2.24";

// The program on machine m: the banner, the ring-0 start (the library bound into lib), the pin
// to CPU 0, the title, then the help text, an MSR command or the report. Returns the exit
// status. Makes the access object the probes are handed. Once the start succeeded it registers
// teardown_at_exit, where not null, to stop the library when the process exits; a caller that
// passes none stops the library itself (stop_ring0_access).
int pyxite_main(machine& m, ring0_library_t& lib, void (*teardown_at_exit)(), int argc,
                char** argv);
// The program as its entry points run it: on the process's machine (use_machine), with the
// process's binding of the library, stopped at exit.
int pyxite_process_main(int argc, char** argv);
void print_banner();
void print_usage();
