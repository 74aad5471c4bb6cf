// The binding of the ring-0 library and the start's result codes, in this process on
// recorded machines.
#include "ring0/ring0.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "hw/process_machine.h"
#include "replay/machine_file.h"
#include "replay/recorded.h"
#include "state/cpu_state.h"

namespace {

// A recorded machine behind the seam, with nothing bound yet.
class unbound_machine {
public:
    explicit unbound_machine(const std::string& text) {
        machine_file file;
        machine_file_error e;
        EXPECT_TRUE(parse_machine_text(text, file, e)) << e.reason;
        machine_ = std::make_unique<recorded_machine>(file);
    }
    unbound_machine(const unbound_machine&) = delete;
    unbound_machine& operator=(const unbound_machine&) = delete;

    int bind() { return bind_ring0_library(*machine_, library); }
    int start() { return start_ring0_access(*machine_, library, state); }

    // The run's record, zero as at the start, and the binding, empty until bound.
    cpu_state_t state = {};
    ring0_library_t library = {};

private:
    std::unique_ptr<recorded_machine> machine_;
};

// The binding record's entry points in binding order.
std::vector<bool> bound(const ring0_library_t& l) {
    return {l.detect_nt_platform != nullptr,
            l.ioperm_init != nullptr,
            l.ioperm_exit != nullptr,
            l.ioperm_extract_driver != nullptr,
            l.ioperm_install_driver != nullptr,
            l.ioperm_uninstall_driver != nullptr,
            l.ioperm != nullptr,
            l.iopl != nullptr,
            l.kinp != nullptr,
            l.koutp != nullptr,
            l.rdmsr != nullptr,
            l.wrmsr != nullptr,
            l.mmapio != nullptr,
            l.munmapio != nullptr};
}

TEST(Ring0Binding, TheFirstMissingExportGivesTheCode) {
    {
        unbound_machine m("ring0 absent\n");
        EXPECT_EQ(m.bind(), -1);
        EXPECT_EQ(bound(m.library), std::vector<bool>(14, false));
    }
    for (int missing = 0; missing < IOPERM_EXPORT_COUNT; ++missing) {
        unbound_machine m(std::string("ring0 missing ") + ioperm_export_names[missing] + "\n");
        EXPECT_EQ(m.bind(), -(missing + 2)) << ioperm_export_names[missing];
        std::vector<bool> expected(14, false);
        for (int i = 0; i < missing; ++i) expected[static_cast<size_t>(i)] = true;
        EXPECT_EQ(bound(m.library), expected) << ioperm_export_names[missing];
        EXPECT_NE(m.library.module, nullptr);  // a failed binding does not unload
    }
    unbound_machine two("ring0 missing munmapio\nring0 missing kinp\n");
    EXPECT_EQ(two.bind(), -10);
}

TEST(Ring0Start, StatusOfEachFailedStage) {
    struct start_case {
        const char* text;
        int status;
        bool msr_access;
    };
    const start_case cases[] = {
        {"", 0, true},
        {"ring0 absent\n", -1, false},
        {"ring0 missing munmapio\n", -15, false},
        {"ring0 init -1\n", -257, false},
        {"ring0 init -8\n", -264, false},
        {"ring0 init -11\n", -267, false},
        {"ring0 iopl 1\n", 1, false},
        {"ring0 iopl -1\n", 1, false},
        {"platform 0x1FF\n", 0, true},
    };
    for (const start_case& c : cases) {
        unbound_machine m(c.text);
        testing::internal::CaptureStdout();
        EXPECT_EQ(m.start(), c.status) << c.text;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(m.state.msr_access, c.msr_access) << c.text;
    }
    // Every other code fails too, whatever its value.
    for (const char* text : {"ring0 init 5\n", "ring0 init 256\n", "ring0 init -12\n",
                             "ring0 init -256\n", "ring0 init 0x80000000\n"}) {
        unbound_machine m(text);
        testing::internal::CaptureStdout();
        EXPECT_NE(m.start(), 0) << text;
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(m.state.msr_access) << text;
    }
}

TEST(Ring0Start, KeepsTheLowByteOfThePlatform) {
    unbound_machine m("platform 0x1FF\n");
    testing::internal::CaptureStdout();
    ASSERT_EQ(m.start(), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(m.state.platform_kind, 0xFF);
}

// A library whose MSR calls fail as the Linux library tells it: rdmsr through errno, wrmsr
// through its result, with or without an errno of its own.
int failing_errno = 0;
uint64_t IOPERM_CALL errno_rdmsr(uint32_t) {
    errno = failing_errno;
    return 0x1234;
}
int32_t IOPERM_CALL failing_wrmsr(uint32_t, uint64_t) {
    errno = failing_errno;
    return -1;
}

class failing_library_machine : public recorded_machine {
public:
    using recorded_machine::recorded_machine;
    void* find_export(void* module, const char* name) override {
        void* address = recorded_machine::find_export(module, name);
        if (address == nullptr) return nullptr;
        if (std::strcmp(name, "rdmsr") == 0) return reinterpret_cast<void*>(&errno_rdmsr);
        if (std::strcmp(name, "wrmsr") == 0) return reinterpret_cast<void*>(&failing_wrmsr);
        return address;
    }
};

TEST(Ring0Msr, TheCheckedCallsTellTheLibrarysCause) {
    machine_file file;
    machine_file_error e;
    ASSERT_TRUE(parse_machine_text("", file, e));
    failing_library_machine m(file);
    ring0_library_t library = {};
    ASSERT_EQ(bind_ring0_library(m, library), 0);
    const hardware h{m, library};
    // Where the library tells nothing (ioperm.dll), every call counts as carried out.
    const auto told = [](int cause) { return IOPERM_TELLS_MSR_FAILURES ? cause : 0; };
    struct Case {
        int library_errno;
        int read_cause;
        int write_cause;
    };
    const Case cases[] = {
        {0, 0, EIO},  // a failed write that names no cause
        {EIO, EIO, EIO},
        {EINTR, EINTR, EINTR},
        {EPERM, EPERM, EPERM},
    };
    for (const Case& c : cases) {
        failing_errno = c.library_errno;
        uint64_t value = 0;
        EXPECT_EQ(checked_rdmsr(h, 0x1A0, value), told(c.read_cause)) << c.library_errno;
        EXPECT_EQ(value, 0x1234u) << "what the library returned";
        EXPECT_EQ(checked_wrmsr(h, 0x1A0, 5), told(c.write_cause)) << c.library_errno;
    }
}

// The two pointers the hardware is still reached through where no parameter can carry it:
// the process's machine (for the exit-time teardown) and the recorded machine behind the
// recorded library's C exports. Neither set, each names itself and aborts, in this build too
// (the test build defines NDEBUG), where it used to end in a bare segmentation fault.
TEST(ProcessPointersDeathTest, AMissingPointerIsNamedBeforeTheAbort) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // No test sets the process's machine.
    EXPECT_DEATH(hw(), "hw\\(\\): the process's machine is not set");
    // A binding kept past its recorded machine.
    ring0_library_t library = {};
    {
        unbound_machine m("");
        ASSERT_EQ(m.bind(), 0);
        library = m.library;
    }
    EXPECT_DEATH(library.rdmsr(0x10), "recorded ring-0 library: called with no recorded machine");
    EXPECT_DEATH(library.ioperm_exit(1), "called with no recorded machine alive");
}

}  // namespace
