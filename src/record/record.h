// Recording a machine: the CPUID leaves of every logical CPU, and the MSRs the report reads
// where the ring-0 library gives access, written as a recorded-machine file (the `cpuid -r`
// line form). Recording reads only; it never writes an MSR.
#pragma once
#include <array>
#include <cstdint>
#include <string>

// Every MSR the report reads: core ratio, bus clock, thermal and power lines.
// clang-format off
constexpr std::array<uint32_t, 18> recorded_msrs = {{
    0x00000017,  // IA32_PLATFORM_ID
    0x0000002A,  // EBL_CR_POWERON
    0x0000002C,  // EBC_FREQUENCY_ID
    0x000000CD,  // FSB_FREQ
    0x000000CE,  // PLATFORM_INFO
    0x000000EE,  // EXT_CONFIG
    0x0000010A,  // Centaur WinChip clock ratio
    0x00000194,  // FLEX_RATIO
    0x00000198,  // IA32_PERF_STATUS
    0x0000019C,  // IA32_THERM_STATUS
    0x000001A0,  // IA32_MISC_ENABLE
    0x000001A2,  // TEMPERATURE_TARGET
    0x000001AD,  // TURBO_RATIO_LIMIT
    0x000001AE,  // TURBO_RATIO_LIMIT1
    0x000001AF,  // TURBO_RATIO_LIMIT2
    0xC0000087,  // AMD K6 clock ratio
    0xC0010015,  // AMD K7 and K8 frequency ID
    0xC0010042,  // AMD K8 frequency ID through the P-state registers
}};
// clang-format on

// What record_machine achieved.
enum record_status : int8_t {
    RECORD_COMPLETE = 0,     // every CPU the process may use, every MSR that exists
    RECORD_NO_CPU = -1,      // no CPU could be pinned: nothing but the header comment written
    RECORD_INCOMPLETE = -2,  // a CPU or some of its MSRs left out (said on standard error)
};

// The machine behind hw() as machine-file text, in `out`: one section for each logical CPU
// from 0 to cpu_count - 1 that the process can be pinned to. Returns a record_status.
int record_machine(std::string& out, int32_t cpu_count);

// pyxite-replay --record [FILE]: records the processor the program runs on into FILE, or
// to standard output when `path` is null. FILE is replaced only by a complete write: the
// recording goes to a new file beside it, renamed over it at the end. Returns the exit
// status: 0; 74 when the recording could not be written; 2 when FILE cannot be created, no
// CPU could be pinned or the recording is incomplete.
int record_live_machine(const char* path);
