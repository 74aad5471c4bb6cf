// The MSR reader behind pyxite-replay --rdmsr on this machine, run in this process on
// recorded machines: each CPU pinned in turn, the registers read there and nothing written,
// a CPU the process cannot stay on or whose reads fail kept with its cause, and the library
// let go again.
#include "record/msr_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hw/ioperm_exports.h"
#include "machine_text.h"
#include "parsed_machine.h"
#include "pin_refusing_machine.h"
#include "replay/machine_file.h"
#include "replay/recorded.h"
#include "ring0/ring0.h"

namespace {

struct reading {
    int status;
    std::vector<cpu_msr_reads> reads;
    std::string trace;
};

// Reads `indices` on CPUs 0 .. cpu_count - 1 of `machine`.
reading read_on(std::unique_ptr<recorded_machine> machine, const std::vector<uint32_t>& indices,
                int32_t cpu_count) {
    // Kept until the next reading, as the program keeps its machine to the end.
    static std::unique_ptr<recorded_machine> kept;
    kept = std::move(machine);
    ring0_library_t library = {};
    reading r;
    testing::internal::CaptureStderr();
    r.status = read_msrs_on_cpus(*kept, library, indices, cpu_count, r.reads);
    r.trace = testing::internal::GetCapturedStderr();
    // A library that was bound is let go again.
    EXPECT_EQ(library.module, nullptr);
    return r;
}

reading read_text_machine(const std::string& text, const std::vector<uint32_t>& indices,
                          int32_t cpu_count) {
    return read_on(std::make_unique<recorded_machine>(parsed(text)), indices, cpu_count);
}

// Four CPUs with MSR 0xE2 each; CPU 2's lacks the lock bit.
const std::string four_cpus = "trace\n" + leaf0(1) + leaf(1, 0, 0x906EA, 0, 0, 0x20) +
                              msr(0xE2, {0x74008008}) + msr(0x1B, {0xFEE00900}) + "CPU 1:\n" +
                              msr(0xE2, {0x74008008}) + msr(0x1B, {0xFEE00800}) + "CPU 2:\n" +
                              msr(0xE2, {0x74000008}) + msr(0x1B, {0xFEE00800}) + "CPU 3:\n" +
                              msr(0xE2, {0x74008008}) + msr(0x1B, {0xFEE00800});

TEST(MsrReader, EachCpuPinnedInTurnAndReadThereOnly) {
    const reading r = read_text_machine(four_cpus, {0xE2, 0x1B}, 4);
    ASSERT_EQ(r.status, MSR_READER_DONE);
    ASSERT_EQ(r.reads.size(), 4u);
    const uint64_t e2[] = {0x74008008, 0x74008008, 0x74000008, 0x74008008};
    for (int32_t cpu = 0; cpu < 4; ++cpu) {
        const cpu_msr_reads& c = r.reads[static_cast<size_t>(cpu)];
        EXPECT_EQ(c.cpu, cpu);
        EXPECT_EQ(c.not_pinned, "");
        EXPECT_EQ(c.values, (std::vector<uint64_t>{e2[cpu], cpu == 0 ? 0xFEE00900u : 0xFEE00800u}));
        EXPECT_EQ(c.errors, (std::vector<int>{0, 0}));
        // Pinned, then both registers in the order asked, on that CPU.
        const std::string pinned =
            "pin " + std::to_string(cpu) + "\nrdmsr cpu=" + std::to_string(cpu) + " 0x000000E2 -> ";
        EXPECT_NE(r.trace.find(pinned), std::string::npos) << r.trace;
    }
    // Reads only: nothing written, no port touched, the I/O privilege left alone; the library
    // is let go again.
    for (const char* never : {"wrmsr", "iopl", "koutp", "kinp", "outb", "inb"})
        EXPECT_EQ(r.trace.find(never), std::string::npos) << never << "\n" << r.trace;
    EXPECT_NE(r.trace.find("call ioperm_exit 1\n"), std::string::npos) << r.trace;
}

TEST(MsrReader, WithoutMsrAccessNothingIsRead) {
    const struct {
        const char* settings;
        int status;
    } rows[] = {
        {"ring0 init -9\n", MSR_READER_NO_ACCESS},  // no msr driver
        {"ring0 init -3\n", MSR_READER_NO_ACCESS},  // no privilege
        {"ring0 absent\n", MSR_READER_NO_LIBRARY},
        {"ring0 missing rdmsr\n", MSR_READER_NO_LIBRARY},
    };
    for (const auto& row : rows) {
        const reading r = read_text_machine(row.settings + four_cpus, {0xE2}, 4);
        EXPECT_EQ(r.status, row.status) << row.settings;
        EXPECT_TRUE(r.reads.empty()) << row.settings;
        EXPECT_EQ(r.trace.find("pin "), std::string::npos) << row.settings << r.trace;
        EXPECT_EQ(r.trace.find("rdmsr"), std::string::npos) << row.settings << r.trace;
    }
}

TEST(MsrReader, ACpuTheProcessMayNotUseHasNoEntryOneItCannotNameHasItsCause) {
    const reading r =
        read_on(std::make_unique<partly_pinned_machine>(parsed(four_cpus)), {0xE2}, 4);
    ASSERT_EQ(r.status, MSR_READER_DONE);
    ASSERT_EQ(r.reads.size(), 3u);
    EXPECT_EQ(r.reads[0].cpu, 0);
    EXPECT_EQ(r.reads[1].cpu, 2);
    EXPECT_EQ(r.reads[1].not_pinned, "the affinity call cannot name this CPU");
    EXPECT_EQ(r.reads[1].values, std::vector<uint64_t>{0});
    EXPECT_EQ(r.reads[2].cpu, 3);
    EXPECT_EQ(r.reads[2].values, std::vector<uint64_t>{0x74008008});
    EXPECT_EQ(r.trace.find("rdmsr cpu=2 "), std::string::npos) << r.trace;

    // No CPU at all.
    auto refused = std::make_unique<pin_refusing_machine>(
        parsed(four_cpus),
        std::map<int32_t, pin_answer>{{0, PIN_REFUSED}, {1, PIN_REFUSED}, {2, PIN_REFUSED}});
    EXPECT_EQ(read_on(std::move(refused), {0xE2}, 3).status, MSR_READER_NO_CPU);
}

// A machine on which someone else moves the process: after the first `moved_reads` reads of
// CPU 0, the process is found on CPU 1.
class moving_machine : public recorded_machine {
public:
    moving_machine(machine_file file, int moved_reads)
        : recorded_machine(std::move(file)), moved_reads_(moved_reads) {}
    int32_t current_cpu() override {
        const int32_t pinned = recorded_machine::current_cpu();
        // Asked before and after each read: the answers after a read are the moved ones.
        if (pinned == 0 && ++asked_ % 2 == 0 && moved_reads_ > 0) {
            --moved_reads_;
            return 1;
        }
        return pinned;
    }

private:
    int moved_reads_;
    int asked_ = 0;
};

TEST(MsrReader, ACpuIsReadAgainWhileTheProcessIsMovedAway) {
    const std::string moved = "the process was moved to another CPU 5 times while reading it";
    const struct {
        int moved_reads;
        std::string not_pinned;
    } rows[] = {{0, ""}, {4, ""}, {5, moved}};
    for (const auto& row : rows) {
        const reading r = read_on(
            std::make_unique<moving_machine>(parsed(four_cpus), row.moved_reads), {0xE2}, 2);
        ASSERT_EQ(r.reads.size(), 2u) << row.moved_reads;
        EXPECT_EQ(r.reads[0].not_pinned, row.not_pinned) << row.moved_reads;
        // A CPU not read holds no value it may have read before it was moved.
        EXPECT_EQ(r.reads[0].values[0], row.not_pinned.empty() ? 0x74008008u : 0u);
        EXPECT_EQ(r.reads[1].not_pinned, "") << row.moved_reads;
    }
}

// The machine whose library's reads fail.
recorded_machine* failing_machine = nullptr;

// CPU 1's msr device fails every read with EIO; on CPU 3 only MSR 0x1B fails, with EMFILE.
uint64_t IOPERM_CALL failing_rdmsr(uint32_t index) {
    const int32_t cpu = failing_machine->current_cpu();
    errno = cpu == 1 ? EIO : cpu == 3 && index == 0x1B ? EMFILE : 0;
    return errno == 0 ? 0x1234 : 0;
}

class failing_reads_machine : public recorded_machine {
public:
    explicit failing_reads_machine(machine_file file) : recorded_machine(std::move(file)) {
        failing_machine = this;
    }
    ~failing_reads_machine() override { failing_machine = nullptr; }
    void* find_export(void* module, const char* name) override {
        void* address = recorded_machine::find_export(module, name);
        if (address != nullptr && std::string(name) == "rdmsr")
            return reinterpret_cast<void*>(&failing_rdmsr);
        return address;
    }
};

TEST(MsrReader, AReadThatFailedKeepsItsCauseAndTheOthersAreRead) {
    const reading r =
        read_on(std::make_unique<failing_reads_machine>(parsed(four_cpus)), {0xE2, 0x1B}, 4);
    ASSERT_EQ(r.status, MSR_READER_DONE);
    ASSERT_EQ(r.reads.size(), 4u);
    const std::vector<int> errors[] = {{0, 0}, {EIO, EIO}, {0, 0}, {0, EMFILE}};
    const std::vector<uint64_t> values[] = {
        {0x1234, 0x1234}, {0, 0}, {0x1234, 0x1234}, {0x1234, 0}};
    for (size_t cpu = 0; cpu < 4; ++cpu) {
        // A user's ioperm.dll tells no failure: its reads count as made, of what it returned.
        const std::vector<int> told =
            IOPERM_TELLS_MSR_FAILURES ? errors[cpu] : std::vector<int>{0, 0};
        EXPECT_EQ(r.reads[cpu].errors, told) << "CPU " << cpu;
        EXPECT_EQ(r.reads[cpu].values, values[cpu]) << "CPU " << cpu;
        EXPECT_EQ(r.reads[cpu].not_pinned, "") << "CPU " << cpu;
    }
}

}  // namespace
