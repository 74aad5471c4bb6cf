// Recording a machine: the CPUID leaves of every logical CPU, and the MSRs the report reads
// where the ring-0 library gives access, written as a recorded-machine file (the `cpuid -r`
// line form). Recording reads only; it never writes an MSR.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "hw/machine.h"
#include "ring0/ring0.h"
#include "state/msrs.h"

// Every MSR the report reads: core ratio, bus clock, thermal and power lines.
// clang-format off
constexpr std::array<uint32_t, 18> recorded_msrs = {{
    MSR_PLATFORM_ID,       MSR_EBL_CR_POWERON,     MSR_EBC_FREQUENCY_ID,   MSR_FSB_FREQ,
    MSR_PLATFORM_INFO,     MSR_EXT_CONFIG,         MSR_WINCHIP_RATIO,      MSR_FLEX_RATIO,
    MSR_PERF_STATUS,       MSR_THERM_STATUS,       MSR_MISC_ENABLE,        MSR_TEMPERATURE_TARGET,
    MSR_TURBO_RATIO_LIMIT, MSR_TURBO_RATIO_LIMIT1, MSR_TURBO_RATIO_LIMIT2, MSR_K6_PSOR,
    MSR_AMD_HWCR,          MSR_AMD_FIDVID_STATUS,
}};
// clang-format on

// What record_machine achieved.
enum record_status : int8_t {
    RECORD_COMPLETE = 0,     // every CPU the process may use, every MSR that exists
    RECORD_NO_CPU = -1,      // no CPU could be pinned: nothing but the header comment written
    RECORD_INCOMPLETE = -2,  // a CPU or some of its MSRs left out (said on standard error)
};

// What a recording reads: all that --record records, or each CPU's CPUID leaves alone, for the
// modes that look at nothing else. A recording of the leaves alone loads no ring-0 library
// (so it neither opens the msr driver nor says why it cannot) and measures no counter rate.
enum record_scope : uint8_t { RECORD_EVERYTHING, RECORD_CPUID_ONLY };

// Machine m as machine-file text, in `out`: one section for each logical CPU from 0 to
// cpu_count - 1 that the process can be pinned to. The ring-0 library, where it loads, is
// bound into lib, read through and let go again (its module null). `extra_msrs` (--msr) are
// read on every CPU after recorded_msrs, each register once however often it is named.
// Returns a record_status; asked for extra registers without MSR access, the recording is
// incomplete.
int record_machine(machine& m, ring0_library_t& lib, std::string& out, int32_t cpu_count,
                   const std::vector<uint32_t>& extra_msrs = {},
                   record_scope scope = RECORD_EVERYTHING);

// pyxite-replay --record [FILE]: records the processor the program runs on into FILE, or
// to standard output when `path` is null. The whole recording is made in memory first; FILE
// is then written as file_replace.h describes (a new file beside it, renamed over it once
// completely written, where a new file can stand for the old one). Returns the exit status:
// 0; 74 when the recording could not be written; 2 when FILE cannot be written, memory ran
// out, no CPU could be pinned or the recording is incomplete. `extra_msrs` as record_machine
// takes them.
int record_live_machine(const char* path, const std::vector<uint32_t>& extra_msrs = {});

// The processor the program runs on, recorded into `text` as record_live_machine records it,
// for the modes that read this machine; nothing is written. False, with the reason in
// `error`, when nothing could be recorded; an incomplete recording has said on standard
// error what it left out, and is used as it is.
bool record_live_text(std::string& text, std::string& error, record_scope scope);
