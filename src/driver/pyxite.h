// The program: banner, ring-0 start, argument dispatch and the report.
#pragma once

// The program's version, as pyxite-replay --version gives it and the tests expect it; the
// banner's title carries it as a literal of its own, and it equals the CMake project's and
// the Debian package's version.
inline constexpr const char PYXITE_VERSION[] = "2.24";

int pyxite_main(int argc, char** argv);
void print_banner();
void print_usage();
