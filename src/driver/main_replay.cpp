// pyxite-replay MACHINE [ARG...]: the program on a recorded machine.
// pyxite-replay --record [FILE]: writes the processor it runs on as a machine file.
#include <cstdio>
#include <cstring>
#include <utility>

#include "driver/output_check.h"
#include "driver/pyxite.h"
#include "hw/live.h"
#include "hw/machine_file.h"
#include "record/record.h"
#include "hw/recorded.h"

namespace {

int replay(int argc, char** argv) {
    const bool record = argc >= 2 && std::strcmp(argv[1], "--record") == 0;
    if (argc < 2 || (record && argc > 3)) {
        std::fprintf(stderr,
                     "usage: pyxite-replay MACHINE [ARG...]\n"
                     "       pyxite-replay --record [FILE]\n");
        return 2;
    }
    if (record) {
        const char* path = argc == 3 && std::strcmp(argv[2], "-") != 0 ? argv[2] : nullptr;
        return record_live_machine(path);
    }
    machine_file file;
    machine_file_error error;
    if (!read_machine_file(argv[1], file, error)) {
        std::fprintf(stderr, "pyxite-replay: %s:%u: %s\n", argv[1], error.line,
                     error.reason.c_str());
        return 2;
    }
    // Static, so that it outlives the exit-time teardown of the ring-0 library.
    static recorded_machine machine(std::move(file));
    use_machine(machine);
    // The machine file takes the place of the program name.
    return pyxite_main(argc - 1, argv + 1);
}

}  // namespace

int main(int argc, char** argv) {
    // Before the machine file, the recording or a device is opened.
    if (!guard_standard_streams()) return EXIT_WRITE_ERROR;
    check_output_at_exit("pyxite-replay");
    return replay(argc, argv);
}
