// Runs pyxite-replay on a recorded machine and collects what it printed.
#pragma once
#include <string>
#include <vector>

#include "child_process.h"

// Standard output, standard error (the trace) and the exit status 0..255.
using replay_result = child_result;

// Runs pyxite-replay on a machine file.
replay_result replay_file(const std::string& path, const std::vector<std::string>& args = {});
// Runs pyxite-replay with these arguments, options and machine files among them.
replay_result replay_args(const std::vector<std::string>& args);
// Writes the machine text to a temporary file and runs pyxite-replay on it.
replay_result replay(const std::string& machine_text, const std::vector<std::string>& args = {});

// The output without its three banner lines (the empty line, title, build line, and
// the compatibility line).
std::string after_banner(const std::string& out);
// The lines of a text that contain the given fragment.
std::vector<std::string> lines_with(const std::string& text, const std::string& fragment);
// Path of a file under tests/.
std::string test_path(const std::string& relative);
