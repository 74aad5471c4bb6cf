/*
 * Runs the replay program as a child process and picks apart the text it printed. The three
 * runners end in run_child with the program that replay_program chooses; replay first puts the
 * machine text in a temporary file, hands that to replay_file and deletes it once the child is
 * done. The text helpers work on output already collected and run nothing.
 */
#include "replay.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "child_process.h"

namespace {

// The pyxite-replay built with the tests, or another build of it named by the environment
// variable PYXITE_REPLAY_PROGRAM (the Windows job points the tests at its release build).
std::string replay_program() {
    const char* other = std::getenv("PYXITE_REPLAY_PROGRAM");
    return other != nullptr && other[0] != '\0' ? other : PYXITE_REPLAY;
}

}  // namespace

replay_result replay_file(const std::string& path, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {path};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_child(replay_program(), argv);
}

replay_result replay_args(const std::vector<std::string>& args) {
    return run_child(replay_program(), args);
}

replay_result replay(const std::string& machine_text, const std::vector<std::string>& args) {
    const std::string path = new_temp_file();
    {
        std::ofstream out(path, std::ios::binary);
        out << machine_text;
        // A failed write has to show here, or the child would replay a machine cut short; the end
        // of the block then closes the file before the child opens it.
        if (!out.flush()) std::abort();
    }
    replay_result r = replay_file(path, args);
    std::remove(path.c_str());
    return r;
}

std::string after_banner(const std::string& out) {
    size_t pos = 0;
    // Each pass steps beyond one line end; text with fewer than four yields an empty string.
    for (int i = 0; i < 4 && pos != std::string::npos; ++i) {
        pos = out.find('\n', pos);
        if (pos != std::string::npos) ++pos;
    }
    return pos == std::string::npos ? std::string() : out.substr(pos);
}

std::vector<std::string> lines_with(const std::string& text, const std::string& fragment) {
    std::vector<std::string> found;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.find(fragment) != std::string::npos) found.push_back(line);
    return found;
}

std::string test_path(const std::string& relative) {
    return std::string(PYXITE_TEST_DIR) + "/" + relative;
}
