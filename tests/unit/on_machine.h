// Runs the program's functions in this process on a recorded machine, with the ring-0
// library bound and MSR access on.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "hw/hardware.h"
#include "replay/machine_file.h"
#include "replay/recorded.h"
#include "ring0/ring0.h"
#include "state/cpu_state.h"

class on_machine {
public:
    // Parses the machine text (failing the test when it is refused) and binds the recorded
    // library.
    explicit on_machine(const std::string& text);
    // The same with a machine of a kind of its own, made from the parsed file.
    using machine_maker = std::function<std::unique_ptr<recorded_machine>(machine_file)>;
    on_machine(const std::string& text, const machine_maker& make);
    on_machine(const on_machine&) = delete;
    on_machine& operator=(const on_machine&) = delete;
    // Sets what the identification probe would have found.
    void identify(vendor_code_t vendor_code, uint32_t signature, uint32_t ext_levels = 0,
                  uint32_t std_levels = 2);
    // The probes' access object: the machine and the bound library.
    hardware access() const;
    // The run's record, as the ring-0 start leaves it: the file's platform, MSR access on.
    cpu_state_t state = {};

private:
    machine_file file_;
    std::unique_ptr<recorded_machine> machine_;
    ring0_library_t library_ = {};
};
