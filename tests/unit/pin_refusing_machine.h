// Recorded machines on which pinning to some CPUs fails: the system refuses it (a CPU
// offline or outside the process's cpuset), reports success while the process stays where
// it was, or cannot name the CPU. Either way the process stays on the CPU it ran on.
#pragma once
#include <map>
#include <utility>
#include <vector>

#include "replay/recorded.h"

enum pin_answer { PIN_REFUSED, PIN_NOT_HONOURED };

class pin_refusing_machine : public recorded_machine {
public:
    // The process starts on CPU `starts_on`.
    pin_refusing_machine(machine_file file, std::map<int32_t, pin_answer> answers,
                         int32_t starts_on = 0)
        : recorded_machine(std::move(file)), answers_(std::move(answers)) {
        if (starts_on != 0) recorded_machine::pin_to_cpu(starts_on);
    }
    int pin_to_cpu(int32_t cpu) override {
        const auto answer = answers_.find(cpu);
        if (answer == answers_.end()) return recorded_machine::pin_to_cpu(cpu);
        failed_pins.push_back(cpu);
        return answer->second == PIN_REFUSED ? 0 : 1;
    }
    // The CPUs of the pins that failed, in the order they were asked for.
    std::vector<int32_t> failed_pins;

private:
    std::map<int32_t, pin_answer> answers_;
};

// Pins as a scheduler would: CPU 1 is offline (0), CPU 2 beyond what the affinity call can
// name (-1).
class partly_pinned_machine : public recorded_machine {
public:
    using recorded_machine::recorded_machine;
    int pin_to_cpu(int32_t cpu) override {
        if (cpu == 1) return 0;
        if (cpu == 2) return -1;
        return recorded_machine::pin_to_cpu(cpu);
    }
};
