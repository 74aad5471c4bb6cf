// Runs the live counter measurement 20 times and prints its median and worst error
// against the kernel's calibrated TSC frequency. --busy keeps every other CPU spinning.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "clocks/speed.h"
#include "hw/live.h"
#include "ring0/ring0.h"

namespace {

// The kernel's figure in MHz, and where it came from; 0 when none is readable.
double kernel_tsc_mhz(std::string& source) {
    // The sysfs figure is in kHz, so 2994374 is returned as 2994.374. A file that does not open,
    // does not parse or holds no positive number falls through to the kernel log.
    if (std::FILE* f = std::fopen("/sys/devices/system/cpu/cpu0/tsc_freq_khz", "r")) {
        double khz = 0;
        const bool ok = std::fscanf(f, "%lf", &khz) == 1;
        std::fclose(f);
        if (ok && khz > 0) {
            source = "/sys/devices/system/cpu/cpu0/tsc_freq_khz";
            return khz / 1000.0;
        }
    }
    const char* commands[] = {"dmesg", "cat /var/log/kern.log", "journalctl -k"};
    // The first command that yields a positive figure ends the search; one that prints no matching
    // line leaves found at 0 and the next is tried.
    for (const char* command : commands) {
        std::FILE* p = popen((std::string(command) + " 2>/dev/null").c_str(), "r");
        if (p == nullptr) continue;
        double found = 0;
        std::string found_key;
        char line[512];
        while (std::fgets(line, sizeof line, p) != nullptr) {
            // The refined calibration, when the kernel made one, replaces the first.
            for (const char* key :
                 {"tsc: Detected ", "tsc: Refined TSC clocksource calibration: "}) {
                const char* at = std::strstr(line, key);
                if (at == nullptr) continue;
                // atof stops at the first character that cannot belong to the number, so "2994.374
                // MHz processor" gives 2994.374. A later matching line overwrites an earlier one.
                found = std::atof(at + std::strlen(key));
                found_key = key;
            }
        }
        pclose(p);
        if (found > 0) {
            source = "\"" + found_key + "...MHz\" in " + command;
            return found;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool busy = argc > 1 && std::strcmp(argv[1], "--busy") == 0;
    static live_machine machine;
    // No ring-0 library: the measurement reads the counter and the clock only.
    const ring0_library_t unbound = {};
    const hardware h{machine, unbound};
    std::string source;
    const double reference = kernel_tsc_mhz(source);
    // The reference is the divisor of every error below, so the run must end here without one.
    if (reference <= 0) {
        std::fprintf(stderr, "no calibrated TSC frequency readable (sysfs or kernel log)\n");
        return 1;
    }
    pin_to_cpu(h, 0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> spinners;
    if (busy) {
        const unsigned cpus = std::thread::hardware_concurrency();
        for (unsigned cpu = 1; cpu < cpus; ++cpu)
            spinners.emplace_back([&stop, cpu] {
                // On Linux a new thread inherits its creator's affinity, and main has already
                // asked for CPU 0; without a mask of its own a spinner would compete with the
                // measurement there.
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(cpu, &set);
                sched_setaffinity(0, sizeof set, &set);
                volatile unsigned long n = 0;
                while (!stop.load(std::memory_order_relaxed)) n = n + 1;
            });
    }
    std::vector<double> errors;
    for (int run = 0; run < 20; ++run) {
        const double mhz = measure_tsc_mhz(h);
        errors.push_back(std::fabs(mhz - reference) / reference * 100.0);
        std::printf("run %2d: %.3f MHz\n", run + 1, mhz);
    }
    // The spinners loop on a reference to this flag, so it must be set before the joins, and the
    // joins must finish before main's locals go away.
    stop = true;
    for (std::thread& t : spinners) t.join();
    std::sort(errors.begin(), errors.end());
    // With 20 sorted values the median is the mean of indexes 9 and 10; both must change with the
    // run count.
    const double median = (errors[9] + errors[10]) / 2;
    std::printf("reference %.3f MHz from %s; %s\n", reference, source.c_str(),
                busy ? "other CPUs busy" : "idle");
    std::printf("median error %.4f %%, worst %.4f %%\n", median, errors.back());
    return 0;
}
