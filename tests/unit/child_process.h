// Running a program as a child process, and unique temporary files: what the tests need of
// the operating system. One implementation per platform, in tests/platform/.
#pragma once
#include <string>
#include <vector>

struct child_result {
    std::string out;  // standard output, line ends as LF
    std::string err;  // standard error, line ends as LF
    int status;       // exit status 0..255 (its low 8 bits); 1000 and up: killed or crashed
};

// Runs `program` with `args`, in `working_dir` when it is not empty, and collects what it
// printed. On Windows the C runtime writes CRLF line ends; they come back as LF.
child_result run_child(const std::string& program, const std::vector<std::string>& args,
                       const std::string& working_dir = "");

// The directory where new_temp_file puts its files, with its trailing separator.
std::string temp_directory();
// Creates a new, empty file under temp_directory() that no other process has and returns
// its path.
std::string new_temp_file();
