// The machine a mode of pyxite-replay reads.
#include "driver/machine_source.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "hw/live.h"
#include "record/record.h"
#include "state/exit_codes.h"

std::string machine_source_name(const char* path) {
    return path == nullptr ? std::string("this machine") : shown_name(path);
}

int load_machine(const char* path, machine_file& file, std::string& error, record_scope scope) {
    if (path == nullptr) {
        std::string text;
        if (!record_live_text(text, error, scope)) return EXIT_BAD_MACHINE;
        machine_file_error parse_error;
        if (parse_machine_text(text, file, parse_error)) return EXIT_DONE;
        // The recorder writes what the reader reads: this is a fault of the program.
        error = "this machine's recording reads back wrong at line " +
                std::to_string(parse_error.line) + ": " + parse_error.reason;
        return EXIT_BAD_MACHINE;
    }
    // A closed standard input is held on the null device, which would read as an empty
    // processor.
    if (std::strcmp(path, "-") == 0 && standard_input_was_closed()) {
        error = "-: standard input is closed";
        return EXIT_BAD_MACHINE;
    }
    machine_file_error read_error;
    if (read_machine_file(path, file, read_error)) {
        print_reader_notes(path, file);
        return EXIT_DONE;
    }
    error = fault_place(path, read_error) + ": " + read_error.reason;
    return EXIT_BAD_MACHINE;
}

bool load_machine_or_say(const char* path, machine_file& file, record_scope scope) {
    std::string error;
    if (load_machine(path, file, error, scope) == EXIT_DONE) return true;
    std::fprintf(stderr, "pyxite-replay: %s\n", error.c_str());
    return false;
}

void print_reader_notes(const char* path, const machine_file& file) {
    for (const machine_file_note& note : file.notes)
        std::fprintf(stderr, "pyxite-replay: %s: %s\n",
                     fault_place(path, {note.line, "", ""}).c_str(), note.text.c_str());
}
