// Machines for the tests that look at a machine file's content: parsed from a text written in
// the test, or read from tests/machines/. A text that does not parse fails the test.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "replay.h"
#include "replay/machine_file.h"

inline machine_file parsed(const std::string& text) {
    machine_file file;
    machine_file_error error{0, ""};
    EXPECT_TRUE(parse_machine_text(text, file, error)) << error.line << ": " << error.reason;
    return file;
}

inline machine_file read_test_file(const std::string& name) {
    machine_file file;
    machine_file_error error{0, ""};
    EXPECT_TRUE(read_machine_file(test_path("machines/" + name).c_str(), file, error))
        << name << ":" << error.line << ": " << error.reason;
    return file;
}
