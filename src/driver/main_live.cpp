// pyxite: the program on the processor it runs on.
#include "driver/pyxite.h"
#include "hw/live.h"

int main(int argc, char** argv) {
    // Static, so that it outlives the exit-time teardown of the ring-0 library.
    static live_machine machine;
    use_machine(machine);
    return pyxite_main(argc, argv);
}
