// The recorder with --msr's registers, run in this process on recorded machines: each added
// on every CPU after the report's, a register named twice or already recorded written once,
// and a request that cannot be met without MSR access said and counted as incomplete.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "machine_text.h"
#include "record/record.h"
#include "replay/machine_file.h"
#include "replay/recorded.h"
#include "ring0/ring0.h"

namespace {

struct recording {
    int status;
    std::string text;
    std::string err;
    machine_file file;  // the text read back
};

recording record_with(const std::string& machine_text, const std::vector<uint32_t>& extra,
                      int32_t cpu_count) {
    machine_file file;
    machine_file_error e{0, ""};
    EXPECT_TRUE(parse_machine_text(machine_text, file, e)) << e.line << ": " << e.reason;
    // Kept until the next recording, as the program keeps its machine to the end.
    static std::unique_ptr<recorded_machine> kept;
    kept = std::make_unique<recorded_machine>(std::move(file));
    ring0_library_t library = {};
    recording r{0, "", "", machine_file()};
    testing::internal::CaptureStderr();
    r.status = record_machine(*kept, library, r.text, cpu_count, extra);
    r.err = testing::internal::GetCapturedStderr();
    // A second msr line for one register would make the recording unreadable.
    EXPECT_TRUE(parse_machine_text(r.text, r.file, e)) << e.line << ": " << e.reason;
    return r;
}

const std::string two_cpus = leaf0(1) + leaf(1, 0, 0x906EA, 0, 0, 0x20) +  // EDX bit 5: MSR
                             msr(0xE2, {0x74008008}) + msr(0x198, {0x1F00}) + "CPU 1:\n" +
                             msr(0xE2, {0x74000008});

TEST(RecordExtraMsrs, AddedOnEveryCpuEachOnce) {
    // 0x198 is among the report's registers; 0xE2 is named twice.
    const recording r = record_with(two_cpus, {0xE2, 0x198, 0xE2, 0x3A}, 2);
    ASSERT_EQ(r.status, RECORD_COMPLETE) << r.err;
    EXPECT_EQ(r.err, "");
    for (uint32_t cpu = 0; cpu < 2; ++cpu) {
        const auto& msrs = r.file.cpus.at(cpu).msrs;
        EXPECT_EQ(msrs.size(), recorded_msrs.size() + 2) << "CPU " << cpu;
        EXPECT_EQ(msrs.count(0x3A), 1u) << "CPU " << cpu;
    }
    EXPECT_EQ(r.file.cpus.at(0).msrs.values(0xE2), std::vector<uint64_t>{0x74008008});
    EXPECT_EQ(r.file.cpus.at(1).msrs.values(0xE2), std::vector<uint64_t>{0x74000008});
    EXPECT_EQ(r.file.cpus.at(1).msrs.values(0x198), std::vector<uint64_t>{0x1F00});
    // After the report's registers, in the order named.
    const size_t e2 = r.text.find("msr 0x000000e2 =");
    EXPECT_LT(r.text.find("msr 0xc0010042 ="), e2) << r.text;
    EXPECT_LT(e2, r.text.find("msr 0x0000003a ="));
}

TEST(RecordExtraMsrs, WithoutMsrAccessTheRecordingIsIncomplete) {
    const recording without = record_with("ring0 init -9\n" + two_cpus, {0xE2}, 2);
    EXPECT_EQ(without.status, RECORD_INCOMPLETE);
    EXPECT_EQ(without.err,
              "pyxite-replay: --msr: no access to the msr driver; the registers asked for are "
              "not recorded\n");
    EXPECT_TRUE(without.file.cpus.at(0).msrs.empty());
    // Nothing asked for: complete, as the recorder has always been without access.
    EXPECT_EQ(record_with("ring0 init -9\n" + two_cpus, {}, 2).status, RECORD_COMPLETE);
}

}  // namespace
