// pyxite: the program on the processor it runs on.
#include "driver/output_check.h"
#include "driver/pyxite.h"
#include "hw/live.h"
#include "hw/process_machine.h"

int main(int argc, char** argv) {
    // Before anything is opened or printed.
    if (!guard_standard_streams()) return EXIT_WRITE_ERROR;
    check_output_at_exit("pyxite");
    // Static, so that it outlives the exit-time teardown of the ring-0 library.
    static live_machine machine;
    use_machine(machine);
    return pyxite_process_main(argc, argv);
}
