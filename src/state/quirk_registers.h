// Registers outside the documented CPUID leaves and the MSRs, named once: the Cyrix
// configuration ports (the core ratio reads DIR0 through them, the recorded machine answers
// them) and the Rise hidden leaf (the report's last line reads it, the recorder records it).
#pragma once
#include <cstdint>

// Cyrix configuration registers: the register's index goes to port 0x22, its value comes
// from port 0x23.
constexpr uint16_t CYRIX_INDEX_PORT = 0x22;
constexpr uint16_t CYRIX_DATA_PORT = 0x23;

// Early Rise mP6 parts answer this undocumented leaf with a text of their own.
constexpr uint32_t RISE_HIDDEN_LEAF = 0x5A4E;
