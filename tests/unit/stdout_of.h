// What a function of the program printed on standard output, run in this process.
#pragma once
#include <gtest/gtest.h>

#include <string>

template <typename F>
std::string stdout_of(F f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}
