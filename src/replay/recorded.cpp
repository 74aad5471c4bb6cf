// The recorded machine: CPUID, MSRs, Cyrix registers, clock and ring-0 library
// answered from a machine file. Time is virtual and only sleeps advance it.
#include "replay/recorded.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "hw/ioperm_exports.h"
#include "state/quirk_registers.h"
#include "state/wrap.h"

namespace {

bool stream_is_terminal(std::FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) == 1;
#endif
}

// The plain exports of the recorded library reach the machine through this pointer: a C
// function has no object to be handed. The latest recorded machine made, until it is gone.
recorded_machine* active = nullptr;

// The machine behind the exports. Called with none alive (a binding kept past its machine),
// it names the missing pointer and aborts, in every build type.
recorded_machine& active_machine() {
    if (active == nullptr) {
        std::fputs("recorded ring-0 library: called with no recorded machine alive\n", stderr);
        std::abort();
    }
    return *active;
}

// Stands for the loaded library's handle.
char library_module;

extern "C" {
int32_t IOPERM_CALL rec_detect_nt_platform() {
    return active_machine().library_detect_nt_platform();
}
int32_t IOPERM_CALL rec_ioperm_init() { return active_machine().library_ioperm_init(); }
int32_t IOPERM_CALL rec_ioperm_exit(int32_t mode) {
    return active_machine().library_ioperm_exit(mode);
}
int32_t IOPERM_CALL rec_iopl(int32_t level) { return active_machine().library_iopl(level); }
uint64_t IOPERM_CALL rec_rdmsr(uint32_t index) { return active_machine().library_rdmsr(index); }
int32_t IOPERM_CALL rec_wrmsr(uint32_t index, uint64_t value) {
    return active_machine().library_wrmsr(index, value);
}
int32_t IOPERM_CALL rec_koutp(int32_t port, int32_t value, int32_t size) {
    return active_machine().library_koutp(port, value, size);
}
int32_t IOPERM_CALL rec_kinp(int32_t port, int32_t size) {
    return active_machine().library_kinp(port, size);
}
// The exports the program never calls exist and refuse.
int32_t IOPERM_CALL rec_unused() { return -1; }
}

// The library's export names as views, their lengths counted when the program is compiled.
constexpr std::array<std::string_view, IOPERM_EXPORT_COUNT> export_name_views() {
    std::array<std::string_view, IOPERM_EXPORT_COUNT> views{};
    for (size_t i = 0; i < views.size(); ++i) views[i] = ioperm_export_names[i];
    return views;
}
constexpr std::array<std::string_view, IOPERM_EXPORT_COUNT> export_names = export_name_views();

void* export_address(const char* name) {
    struct entry {
        std::string_view name;
        void* address;
    };
    const entry table[] = {
        {"detect_nt_platform", reinterpret_cast<void*>(&rec_detect_nt_platform)},
        {"ioperm_init", reinterpret_cast<void*>(&rec_ioperm_init)},
        {"ioperm_exit", reinterpret_cast<void*>(&rec_ioperm_exit)},
        {"iopl", reinterpret_cast<void*>(&rec_iopl)},
        {"rdmsr", reinterpret_cast<void*>(&rec_rdmsr)},
        {"wrmsr", reinterpret_cast<void*>(&rec_wrmsr)},
        {"koutp", reinterpret_cast<void*>(&rec_koutp)},
        {"kinp", reinterpret_cast<void*>(&rec_kinp)},
    };
    // Compared as views: most names differ in length already.
    const std::string_view wanted(name);
    for (const entry& e : table)
        if (e.name == wanted) return e.address;
    for (const std::string_view known : export_names)
        if (known == wanted) return reinterpret_cast<void*>(&rec_unused);
    return nullptr;
}

}  // namespace

int32_t first_recorded_cpu(const machine_file& file) {
    for (const auto& entry : file.cpus)
        if (!entry.second.leaves.empty() || !entry.second.msrs.empty())
            return static_cast<int32_t>(entry.first);
    return 0;
}

std::vector<uint32_t> held_cpus(const machine_file& file) {
    std::vector<uint32_t> cpus;
    cpus.reserve(file.cpus.size());
    for (const auto& entry : file.cpus) cpus.push_back(entry.first);
    if (cpus.empty()) cpus.push_back(0);
    return cpus;
}

recorded_machine::recorded_machine(machine_file file)
    : file_(std::move(file)), first_cpu_(first_recorded_cpu(file_)) {
    active = this;
}

recorded_machine::recorded_machine(machine_file file, uint32_t as_cpu)
    : recorded_machine(std::move(file)) {
    if (as_cpu == 0) return;
    std::map<uint32_t, recorded_cpu>& cpus = file_.cpus;
    auto cpu0 = cpus.find(0);
    auto other = cpus.find(as_cpu);
    if (other == cpus.end()) return;  // not held: nothing to swap
    if (cpu0 == cpus.end()) {
        cpus[0] = std::move(other->second);
        cpus.erase(as_cpu);
    } else {
        std::swap(cpu0->second, other->second);
    }
    // The first CPU's section moved with it.
    const auto n = static_cast<int32_t>(as_cpu);
    if (first_cpu_ == 0)
        first_cpu_ = n;
    else if (first_cpu_ == n)
        first_cpu_ = 0;
    own_leaves_only_ = cpus[0].leaves.count(leaf_key(0, 0)) != 0;
}

recorded_machine::~recorded_machine() {
    // A machine constructed later may have taken over the pointer, and must keep it.
    if (active == this) active = nullptr;
}

// Variadic like printf, whose format the compiler checks (see the declaration).
void recorded_machine::trace(const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
    if (!file_.trace) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

// Null for a negative number or a CPU without a section; the callers then try first_cpu_.
const recorded_cpu* recorded_machine::section(int32_t cpu) const {
    if (cpu >= 0) {
        auto it = file_.cpus.find(static_cast<uint32_t>(cpu));
        if (it != file_.cpus.end()) return &it->second;
    }
    return nullptr;
}

cpuid_regs recorded_machine::cpuid(uint32_t leaf, uint32_t subleaf, uint32_t, uint32_t) {
    const uint64_t key = leaf_key(leaf, subleaf);
    const bool own_only = own_leaves_only_ && current_cpu_ == 0;
    // The current CPU's answer, else (but in the run as CPU N) the first CPU's: that section
    // is looked up only when the current one lacks the leaf.
    for (const int32_t number : {current_cpu_, first_cpu_}) {
        const recorded_cpu* cpu = section(number);
        if (cpu == nullptr) continue;
        auto it = cpu->leaves.find(key);
        if (it != cpu->leaves.end()) return it->second;
        if (own_only) break;
    }
    return {0, 0, 0, 0};
}

bool recorded_machine::eflags_id_flips() { return !file_.no_cpuid; }

uint64_t recorded_machine::rdtsc() {
    counter_read_ = true;
    // MHz is ticks per microsecond: at 2400 MHz, 10 ms slept gives 10 * 1000 * 2400 = 24000000
    // ticks on top of tsc_start. Two reads with no sleep between them return the same value.
    const double microseconds = static_cast<double>(elapsed_ms_) * 1000.0;
    return file_.tsc_start + floor_mod_2_64(file_.tsc_mhz * microseconds);
}

uint64_t recorded_machine::monotonic_ns() { return elapsed_ms_ * 1000000ULL; }

void recorded_machine::sleep_ms(uint32_t ms) {
    trace("sleep %u", ms);
    // Nothing really waits; this sum is what moves rdtsc() and monotonic_ns() forward.
    elapsed_ms_ += ms;
}

// Succeeds for any number, even a CPU the file does not describe; its reads then fall back to
// first_cpu_.
int recorded_machine::pin_to_cpu(int32_t cpu) {
    trace("pin %d", cpu);
    current_cpu_ = cpu;
    return 1;
}

int32_t recorded_machine::current_cpu() { return current_cpu_; }

void recorded_machine::set_console_title(const char*) {}

// The recorded machine prints on the real standard streams, so the real ones answer.
bool recorded_machine::stdout_is_terminal() { return stream_is_terminal(stdout); }

// With tracing on, stderr carries the trace lines, so it is reported as no terminal.
bool recorded_machine::stderr_is_terminal() { return !file_.trace && stream_is_terminal(stderr); }

// Half of an index and data pair: a write to the index port picks the register that read_port then
// returns from the data port. After "cyrix 0x10 = 0x22", writing 0x10 to the index port makes the
// data port read 0x22. Writes to other ports change nothing, so the recorded registers stay as
// they are.
void recorded_machine::select_port(uint16_t port, uint8_t value) {
    if (port == CYRIX_INDEX_PORT) cyrix_selected_ = value;
}

uint8_t recorded_machine::read_port(uint16_t port) const {
    if (port != CYRIX_DATA_PORT) return 0;
    auto it = file_.cyrix.find(cyrix_selected_);
    return it == file_.cyrix.end() ? 0 : it->second;
}

void recorded_machine::port_out8(uint16_t port, uint8_t value) {
    trace("outb 0x%02X <- 0x%02X", port, value);
    select_port(port, value);
}

uint8_t recorded_machine::port_in8(uint16_t port) {
    const uint8_t v = read_port(port);
    trace("inb 0x%02X -> 0x%02X", port, v);
    return v;
}

void* recorded_machine::load_library(const char*) {
    // The address serves only as a non-null handle that find_export can compare.
    return file_.ring0_absent ? nullptr : &library_module;
}

void* recorded_machine::find_export(void* module, const char* name) {
    if (module != &library_module) return nullptr;
    // Asked before the lookup only where the file names a missing export: each question
    // makes a string of the name.
    if (!file_.ring0_missing.empty() && file_.ring0_missing.count(name) != 0) return nullptr;
    return export_address(name);
}

void recorded_machine::close_library(void*) {}

int32_t recorded_machine::library_detect_nt_platform() {
    trace("call detect_nt_platform -> %d", file_.platform);
    return file_.platform;
}

int32_t recorded_machine::library_ioperm_init() {
    trace("call ioperm_init -> %d", file_.ring0_init);
    return file_.ring0_init;
}

int32_t recorded_machine::library_ioperm_exit(int32_t mode) {
    trace("call ioperm_exit %d", mode);
    return 0;
}

int32_t recorded_machine::library_iopl(int32_t level) {
    trace("call iopl %d -> %d", level, file_.ring0_iopl);
    return file_.ring0_iopl;
}

uint64_t recorded_machine::library_rdmsr(uint32_t index) {
    const std::pair<int32_t, uint32_t> key(current_cpu_, index);
    uint64_t v = 0;
    auto written = msr_written_.find(key);
    if (written != msr_written_.end()) {
        v = written->second;
    } else {
        for (const recorded_cpu* cpu : {section(current_cpu_), section(first_cpu_)}) {
            if (cpu == nullptr) continue;
            const msr_line_values values = cpu->msrs.values(index);
            if (values.empty()) continue;
            size_t& at = msr_position_[key];
            v = values[at < values.size() ? at : values.size() - 1];
            ++at;
            break;
        }
    }
    trace("rdmsr cpu=%d 0x%08X -> 0x%016llX", current_cpu_, index,
          static_cast<unsigned long long>(v));
    errno = 0;  // every read succeeds, as the live library tells through errno
    return v;
}

int32_t recorded_machine::library_wrmsr(uint32_t index, uint64_t value) {
    trace("wrmsr cpu=%d 0x%08X <- 0x%016llX", current_cpu_, index,
          static_cast<unsigned long long>(value));
    // Stored beside the file's data under the current CPU, so other CPUs go on reading their
    // recorded values, even those that fall back to this one's section.
    msr_written_[{current_cpu_, index}] = value;
    return 0;
}

int32_t recorded_machine::library_koutp(int32_t port, int32_t value, int32_t) {
    trace("koutp 0x%02X <- 0x%02X", static_cast<unsigned>(port), static_cast<unsigned>(value));
    // Shares the selected register with port_out8, so a selection made through the library also
    // holds for port_in8. Only the low bits count: value 0x110 selects register 0x10. The size
    // argument is ignored.
    select_port(static_cast<uint16_t>(port), static_cast<uint8_t>(value));
    return 0;
}

int32_t recorded_machine::library_kinp(int32_t port, int32_t) {
    const uint8_t v = read_port(static_cast<uint16_t>(port));
    trace("kinp 0x%02X -> 0x%02X", static_cast<unsigned>(port), v);
    return v;
}
