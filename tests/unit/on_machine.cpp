/*
 * Builds a recorded machine from text, binds the ring-0 library to it and then fills in the state
 * that the functions under test start from.
 */
#include "on_machine.h"

#include <gtest/gtest.h>

#include <utility>

#include "ring0/ring0.h"
#include "state/cpu_state.h"

on_machine::on_machine(const std::string& text)
    : on_machine(text, [](machine_file file) {
          return std::make_unique<recorded_machine>(std::move(file));
      }) {}

on_machine::on_machine(const std::string& text, const machine_maker& make) {
    machine_file_error e;
    EXPECT_TRUE(parse_machine_text(text, file_, e)) << e.line << ": " << e.reason;
    // Passes a copy, because file_ is still read below for the platform.
    machine_ = make(file_);
    EXPECT_EQ(bind_ring0_library(*machine_, library_), 0);
    state.platform_kind = static_cast<uint8_t>(file_.platform);
    state.msr_access = true;
}

hardware on_machine::access() const { return {*machine_, library_}; }

void on_machine::identify(vendor_code_t vendor_code, uint32_t signature, uint32_t ext_levels,
                          uint32_t std_levels) {
    state.vendor_code = vendor_code;
    state.signature = signature;
    // Clears bits 14, 15 and 28 to 31, so 0xF000C6F2 becomes 0x6F2.
    state.cpu_id = signature & 0x0FFF3FFF;
    state.ext_levels = ext_levels;
    state.std_levels = std_levels;
}
