// Lists of logical CPUs as the tools of the field write them: ascending numbers, runs of
// three or more consecutive CPUs as ranges (`0-5,12-17`).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// `cpus` ascending and without repeats; a run of two stays two numbers ("0,1,3").
std::string cpu_list_text(const std::vector<uint32_t>& cpus);
// The same text appended to `out`: a caller that writes many lists keeps one buffer.
void append_cpu_list(std::string& out, const std::vector<uint32_t>& cpus);
// The same for the `count` CPUs from `cpus` on: a part of a longer array.
void append_cpu_list(std::string& out, const uint32_t* cpus, size_t count);
