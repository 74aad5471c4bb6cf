// pyxite-replay MACHINE [ARG...]: the program on a recorded machine.
#include <cstdio>
#include <utility>

#include "driver/pyxite.h"
#include "hw/machine_file.h"
#include "hw/recorded.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pyxite-replay MACHINE [ARG...]\n");
        return 2;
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
