// The --json mode: each machine read, its report's figures collected and written as one
// line. Running out of memory is the one exception the JSON writer may raise; it is caught
// here, for the machine it happened on.
#include "driver/json_mode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "driver/machine_source.h"
#include "replay/recorded.h"
#include "state/exit_codes.h"
#include "survey/cpu_list.h"
#include "survey/json_document.h"
#include "survey/machine_facts.h"

namespace {

// The reason of a load error as a document gives it, without the name: "NAME:LINE: REASON"
// as "line LINE: REASON", or REASON alone for a file that could not be read at all (line 0);
// "NAME: REASON" as REASON.
std::string reason_of(const char* path, const std::string& error) {
    if (path == nullptr) return error;
    const std::string prefix = machine_source_name(path) + ":";
    if (error.compare(0, prefix.size(), prefix) != 0) return error;
    std::string rest = error.substr(prefix.size());
    if (rest.compare(0, 1, " ") == 0) return rest.substr(1);
    const size_t colon = rest.find(": ");
    if (colon == std::string::npos) return rest;
    const std::string line = rest.substr(0, colon);
    const std::string reason = rest.substr(colon + 2);
    return line == "0" ? reason : "line " + line + ": " + reason;
}

void write_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

// One machine's line; false when it could not be read.
// Whether the file holds the CPU of --cpu (-1: none given); otherwise `error` says which it
// holds.
bool holds_cpu(const char* path, const machine_file& file, int32_t cpu, std::string& error) {
    if (cpu < 0) return true;
    const std::vector<uint32_t> held = held_cpus(file);
    if (std::binary_search(held.begin(), held.end(), static_cast<uint32_t>(cpu))) return true;
    error = machine_source_name(path) + ": has no CPU " + std::to_string(cpu) + ": it holds CPUs " +
            cpu_list_text(held);
    return false;
}

// One machine's line, the run as CPU `cpu` sees it (-1: the run without --cpu); false when
// it could not be read.
bool write_machine(json_document_writer& writer, const char* path, int32_t cpu) {
    machine_file file;
    std::string error;
    if (load_machine(path, file, error, RECORD_EVERYTHING) == EXIT_DONE &&
        holds_cpu(path, file, cpu, error)) {
        try {
            // The run as CPU 0 is the run without --cpu.
            const uint32_t as_cpu = cpu < 0 ? 0 : static_cast<uint32_t>(cpu);
            write_line(writer.document(path, facts_of_recorded_machine(std::move(file), as_cpu)));
            return true;
        } catch (const std::bad_alloc&) {
            error = machine_source_name(path) + ": out of memory";
        }
    }
    std::fprintf(stderr, "pyxite-replay: %s\n", error.c_str());
    try {
        write_line(json_error_line(path, reason_of(path, error)));
    } catch (const std::bad_alloc&) {
        // Not even the error line fits: the message above and the status tell it.
    }
    return false;
}

}  // namespace

int run_json_mode(int argc, char** argv, const replay_options& options) {
    bool all_read = true;
    json_document_writer writer;
    // Once standard output has failed (a reader gone, a full disk) the lines are lost: the
    // files after it are not read, and the exit-time check ends the run with its status.
    for_each_machine_path(argc, argv, options.first_operand, [&](const char* path) {
        all_read = write_machine(writer, path, options.cpu) && all_read;
        return std::ferror(stdout) == 0;
    });
    return all_read ? EXIT_DONE : EXIT_BAD_MACHINE;
}
