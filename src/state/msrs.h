// The model-specific registers the report reads, named once: the clock, thermal and power
// sections read them by these names, and the recorder records exactly these (record.h).
#pragma once
#include <cstdint>

// clang-format off
constexpr uint32_t MSR_PLATFORM_ID        = 0x00000017;  // IA32_PLATFORM_ID: Atom ratio in 12:8
constexpr uint32_t MSR_EBL_CR_POWERON     = 0x0000002A;  // P6 and Pentium 4 ratio, P6 bus code
constexpr uint32_t MSR_EBC_FREQUENCY_ID   = 0x0000002C;  // Pentium 4 ratio and bus code
constexpr uint32_t MSR_FSB_FREQ           = 0x000000CD;  // Core and Core 2 bus code
constexpr uint32_t MSR_PLATFORM_INFO      = 0x000000CE;  // minimum ratio, Core 2 VID range
constexpr uint32_t MSR_EXT_CONFIG         = 0x000000EE;  // bit 30: Tjmax 85 on early Core parts
constexpr uint32_t MSR_WINCHIP_RATIO      = 0x0000010A;  // Centaur WinChip clock ratio in 1:0
constexpr uint32_t MSR_FLEX_RATIO         = 0x00000194;  // overclocking bins and lock
constexpr uint32_t MSR_PERF_STATUS        = 0x00000198;  // IA32_PERF_STATUS: current ratio, VID
constexpr uint32_t MSR_THERM_STATUS       = 0x0000019C;  // IA32_THERM_STATUS: digital readout
constexpr uint32_t MSR_MISC_ENABLE        = 0x000001A0;  // IA32_MISC_ENABLE: EIST, turbo, XD
constexpr uint32_t MSR_TEMPERATURE_TARGET = 0x000001A2;  // Tjmax in 23:16
constexpr uint32_t MSR_TURBO_RATIO_LIMIT  = 0x000001AD;  // turbo limits, 1 to 8 active cores
constexpr uint32_t MSR_TURBO_RATIO_LIMIT1 = 0x000001AE;  // 9 to 16 active cores
constexpr uint32_t MSR_TURBO_RATIO_LIMIT2 = 0x000001AF;  // 17 to 24 active cores
constexpr uint32_t MSR_K6_PSOR            = 0xC0000087;  // AMD K6-2+/III+ ratio code in 2:0
constexpr uint32_t MSR_AMD_HWCR           = 0xC0010015;  // AMD K7 and K8 frequency ID
constexpr uint32_t MSR_AMD_FIDVID_STATUS  = 0xC0010042;  // AMD K8 start, current and max. FID
// clang-format on
