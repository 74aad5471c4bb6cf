// Unit tests of libioperm.so against a fake device tree: regular files under a temporary
// directory stand in for dev/cpu/N/msr and dev/port. The real /dev is never opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "ring0/ioperm/ioperm_linux.h"
#include "ring0/ioperm/lock_holder.h"
#include "ring0/ioperm/start_hint.h"

namespace fs = std::filesystem;

namespace {

// Writes `size` bytes of `data` at `offset`, creating the file and its directories.
void put_bytes(const std::string& path, off_t offset, const void* data, size_t size) {
    fs::create_directories(fs::path(path).parent_path());
    // O_CREAT without O_TRUNC keeps what earlier calls wrote, so several calls can build up one
    // sparse file; the gaps between the written ranges read as zeros.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
    // A fatal assertion returns from this helper only; the calling test is marked as failed but
    // goes on.
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::pwrite(fd, data, size, offset), static_cast<ssize_t>(size));
    ::close(fd);
}

// The value goes out in the machine's own byte order, which is also how get_u64 reads it back.
void put_u64(const std::string& path, off_t offset, uint64_t value) {
    put_bytes(path, offset, &value, sizeof value);
}

void put_u8(const std::string& path, off_t offset, uint8_t value) {
    put_bytes(path, offset, &value, 1);
}

// Writing zero bytes creates the file and adds nothing to it. A second call on the same path does
// no harm, which the tests rely on when cpu_ is 0 and msr_path(0) and msr_path() are the same
// file.
void make_empty_file(const std::string& path) { put_bytes(path, 0, "", 0); }

uint64_t get_u64(const std::string& path, off_t offset) {
    uint64_t value = 0;
    const int fd = ::open(path.c_str(), O_RDONLY);
    // ASSERT_* needs a function returning void, so a failure here is only recorded and the
    // function still returns its value, 0 if nothing was read.
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(::pread(fd, &value, sizeof value, offset), static_cast<ssize_t>(sizeof value));
    ::close(fd);
    return value;
}

uint8_t get_u8(const std::string& path, off_t offset) {
    uint8_t value = 0;
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(::pread(fd, &value, 1, offset), 1);
    ::close(fd);
    return value;
}

off_t file_size(const std::string& path) { return static_cast<off_t>(fs::file_size(path)); }

// Each test gets its own device tree and runs pinned to one CPU, so that the CPU rdmsr and
// wrmsr pick is known: the last CPU the process may use, which is not CPU 0 wherever the
// process may use more than one.
class IopermTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmpdir = std::getenv("TMPDIR");
        std::string dir = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") +
                          "/ioperm-test-XXXXXX";
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        root_ = dir;
        ioperm_set_device_root(root_.c_str());
        // The unprivileged child must get through it (and through TMPDIR).
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);

        ASSERT_EQ(::sched_getaffinity(0, sizeof saved_affinity_, &saved_affinity_), 0);
        size_t cpu = CPU_SETSIZE;
        while (cpu > 0 && !CPU_ISSET(cpu - 1, &saved_affinity_)) --cpu;
        ASSERT_GT(cpu, 0u);
        --cpu;
        cpu_ = static_cast<int>(cpu);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
        ASSERT_EQ(::sched_getcpu(), cpu_);
    }

    void TearDown() override {
        // Closes the devices of this test's tree, as the library would otherwise carry its open
        // descriptors into the next test. The old affinity must come back too, or the next SetUp
        // would save a mask of one CPU.
        ioperm_exit(1);
        ::sched_setaffinity(0, sizeof saved_affinity_, &saved_affinity_);
        // root_ is still empty when mkdtemp failed, and then there is nothing to remove.
        if (!root_.empty()) fs::remove_all(root_);
    }

    std::string msr_path(int cpu) const {
        return root_ + "/dev/cpu/" + std::to_string(cpu) + "/msr";
    }
    std::string msr_path() const { return msr_path(cpu_); }
    // Any number that differs from cpu_ will do: it only names a file in the fake tree, so the
    // machine need not have that CPU.
    int other_cpu() const { return cpu_ == 0 ? 1 : 0; }
    std::string port_path() const { return root_ + "/dev/port"; }

    std::string root_;
    int cpu_ = 0;  // the CPU the test runs on
    // The mask from before the pinning. TearDown restores it, and
    // KeepsOneMsrDeviceOpenWhateverTheCpusVisited takes its CPUs from it.
    cpu_set_t saved_affinity_{};
};

TEST(IopermInitCode, MapsEachOpenErrno) {
    struct Case {
        int open_errno;
        int32_t code;
    };
    // Of these errnos only the two permission errors give -3; a missing node, a directory, a busy
    // device and an I/O error share -9.
    const Case cases[] = {
        {ENOENT, -9}, {ENXIO, -9}, {ENODEV, -9}, {EACCES, -3},
        {EPERM, -3},  {EIO, -9},   {EISDIR, -9}, {EBUSY, -9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ioperm_init_code(c.open_errno), c.code) << "errno " << c.open_errno;
    }
}

TEST_F(IopermTest, InitSucceedsWhenCpu0DeviceOpens) {
    // Only CPU 0's device exists here. Where the test is pinned to another CPU, success shows that
    // the start does not need the current CPU's device.
    make_empty_file(msr_path(0));
    EXPECT_EQ(ioperm_init(), 0);
}

TEST_F(IopermTest, InitWithoutMsrDriverCannotOpenDevice) {
    fs::create_directories(root_ + "/dev/cpu");  // no dev/cpu/0
    // The open fails with ENOENT, which ioperm_init_code turns into -9.
    EXPECT_EQ(ioperm_init(), -9);
}

TEST_F(IopermTest, InitOnDeviceOfAnotherKindCannotOpenDevice) {
    fs::create_directories(msr_path(0));  // a directory: EISDIR when opened for writing
    EXPECT_EQ(ioperm_init(), -9);
}

// Opens a device the user may not open. Root passes any file mode, so as root the check runs
// in a child process that has become an unprivileged user; the child's exit status is the
// negated init code.
TEST_F(IopermTest, InitOnDeviceWithoutPermissionIsAccessDenied) {
    make_empty_file(msr_path(0));
    fs::permissions(msr_path(0), fs::perms::none);
    if (::geteuid() != 0) {
        EXPECT_EQ(ioperm_init(), -3);
        return;
    }
    // Has to fit the 8 bits of an exit status and differ from the negated init codes, such as 3
    // for -3.
    constexpr int CANNOT_DROP_ROOT = 100;
    // The child inherits the device root set in SetUp, so its ioperm_init looks at the same tree.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each path, so it runs neither TearDown, which would delete
    // the tree under the parent, nor the rest of the test program.
    if (child == 0) {
        const uid_t nobody = 65534;
        // The group IDs go first, because a process that has given up root may no longer change
        // them. Setting the real, effective and saved IDs together leaves no way back to root.
        if (::setresgid(nobody, nobody, nobody) != 0 || ::setresuid(nobody, nobody, nobody) != 0) {
            ::_exit(CANNOT_DROP_ROOT);
        }
        ::_exit(-ioperm_init());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == CANNOT_DROP_ROOT)
        GTEST_SKIP() << "cannot become an unprivileged user";
    // The child's status 3 stands for -3. A status of 0 would mean that the start succeeded on a
    // file with no permission bits.
    EXPECT_EQ(-WEXITSTATUS(status), -3);
}

TEST_F(IopermTest, RdmsrReadsEightBytesAtTheIndex) {
    struct Case {
        uint32_t index;
        uint64_t value;
    };
    // The last two indices lie above 0x7FFFFFFF, so an offset that passed through a signed 32-bit
    // value would turn negative and the read would fail.
    const Case cases[] = {
        {0x0, 0x0102030405060708},        {0x1A0, 0x0000000000850089},
        {0x1B1, 0xFFFFFFFFFFFFFFFF},      {0xC0000080, 0x0000000000000D01},
        {0xFFFFFFF0, 0x8000000000000001},
    };
    // All registers are written before the first read, so their 8-byte ranges must not overlap;
    // the closest two, 0x1A0 and 0x1B1, are 17 bytes apart. The braces refuse a narrowing
    // conversion, so this compiles only where off_t holds each 32-bit index.
    for (const Case& c : cases) put_u64(msr_path(), off_t{c.index}, c.value);
    for (const Case& c : cases) EXPECT_EQ(rdmsr(c.index), c.value) << std::hex << c.index;
}

TEST_F(IopermTest, WrmsrWritesEightBytesAtTheIndex) {
    make_empty_file(msr_path());
    const uint64_t value = 0x1122334455667788;
    EXPECT_EQ(wrmsr(0x199, value), 0);
    // This far write also extends the file, so the two neighbour checks below read zeros from the
    // gap instead of hitting the end of the file.
    EXPECT_EQ(wrmsr(0xC0000080, ~value), 0);
    EXPECT_EQ(get_u64(msr_path(), 0x199), value);
    EXPECT_EQ(get_u64(msr_path(), 0x191), 0u);  // the 8 bytes before are untouched
    EXPECT_EQ(get_u64(msr_path(), 0x1A1), 0u);  // and so are the 8 after
    EXPECT_EQ(get_u64(msr_path(), 0xC0000080), ~value);
    // 0xC0000080 + 8: the last write covered exactly 8 bytes.
    EXPECT_EQ(file_size(msr_path()), off_t{0xC0000088});
    EXPECT_EQ(rdmsr(0x199), value);
}

TEST_F(IopermTest, MsrAccessUsesTheDeviceOfTheCurrentCpu) {
    // The two files hold different values at one index, so an access to the wrong device shows up
    // as a 2 that was read or a 3 in the other file.
    const int other = other_cpu();
    put_u64(msr_path(), 0x10, 1);
    put_u64(msr_path(other), 0x10, 2);
    EXPECT_EQ(rdmsr(0x10), 1u);
    EXPECT_EQ(wrmsr(0x10, 3), 0);
    EXPECT_EQ(get_u64(msr_path(), 0x10), 3u);
    EXPECT_EQ(get_u64(msr_path(other), 0x10), 2u);
}

TEST_F(IopermTest, RdmsrIsZeroWhenTheRegisterCannotBeRead) {
    // All ones make a partial copy visible: the 4 bytes left at 0x1A4 would give 0xFFFFFFFF on a
    // little-endian machine, not 0.
    put_u64(msr_path(), 0x1A0, 0xFFFFFFFFFFFFFFFF);  // the file ends at 0x1A8
    EXPECT_EQ(rdmsr(0x1A4), 0u);                     // only 4 of the 8 bytes exist
    EXPECT_EQ(rdmsr(0x1A8), 0u);                     // at the end
    EXPECT_EQ(rdmsr(0x1000), 0u);                    // past the end
}

TEST_F(IopermTest, MsrAccessFailsWithoutDeviceForTheCurrentCpu) {
    // Another CPU's device is there, and the library must not fall back to it.
    put_u64(msr_path(other_cpu()), 0x10, 1);
    EXPECT_EQ(rdmsr(0x10), 0u);
    EXPECT_NE(wrmsr(0x10, 1), 0);
}

TEST_F(IopermTest, DevicesStayOpenUntilExit) {
    put_u64(msr_path(), 0x10, 1);
    put_u8(port_path(), 0x23, 1);
    EXPECT_EQ(rdmsr(0x10), 1u);
    EXPECT_EQ(kinp(0x23, 1), 1);

    // New files in place of the opened ones: the open descriptors still reach the old ones.
    fs::remove(msr_path());
    fs::remove(port_path());
    put_u64(msr_path(), 0x10, 2);
    put_u8(port_path(), 0x23, 2);
    EXPECT_EQ(rdmsr(0x10), 1u);
    EXPECT_EQ(kinp(0x23, 1), 1);

    // The exit closes both devices. The next access opens them again by path, with no ioperm_init
    // in between, and so finds the new files.
    EXPECT_EQ(ioperm_exit(1), 0);
    EXPECT_EQ(rdmsr(0x10), 2u);
    EXPECT_EQ(kinp(0x23, 1), 2);
}

TEST_F(IopermTest, RdmsrTellsThroughErrnoWhyARegisterCouldNotBeRead) {
    put_u64(msr_path(), 0x10, 7);  // the file ends at 0x18
    struct Case {
        const char* what;
        uint32_t index;
        int read_errno;
    };
    // From 0x14 only 4 bytes are left before the end at 0x18. Neither a short read nor one at the
    // end of a file sets errno by itself, so EIO has to come from the library.
    const Case cases[] = {
        {"read", 0x10, 0},
        {"absent: the device has no 8 bytes there", 0x18, EIO},
        {"absent: a short read", 0x14, EIO},
    };
    for (const Case& c : cases) {
        // A stale value that no case expects: the successful read has to clear it and the failing
        // ones have to replace it.
        errno = EINVAL;
        // The result is left out on purpose: 0 may be a register's real value, so errno is what
        // separates it from a failure.
        rdmsr(c.index);
        EXPECT_EQ(errno, c.read_errno) << c.what;
    }
    fs::remove(msr_path());
    // Without this the descriptor still open would go on reading the removed file.
    ioperm_exit(1);
    errno = 0;
    EXPECT_EQ(rdmsr(0x10), 0u);
    EXPECT_EQ(errno, ENOENT) << "no device for this CPU";
}

TEST_F(IopermTest, WrmsrTellsThroughErrnoWhyItFailed) {
    errno = 0;
    EXPECT_NE(wrmsr(0x10, 1), 0);
    EXPECT_EQ(errno, ENOENT) << "no device for this CPU";
    // mkfifo does not create directories. The failed open above must not be remembered either, as
    // the same call now has to find the new node.
    fs::create_directories(fs::path(msr_path()).parent_path());
    ASSERT_EQ(::mkfifo(msr_path().c_str(), 0600), 0);  // opens, but has no offsets
    errno = 0;
    EXPECT_NE(wrmsr(0x10, 1), 0);
    EXPECT_EQ(errno, ESPIPE) << "a device that refuses the write";
}

// Whether another open of the file could take the exclusive lock now.
bool lockable(const std::string& path) {
    // An flock lock belongs to the open file, not to the process, so this second open conflicts
    // with the library's even though both are in one process. Closing it drops the lock again, and
    // the probe leaves no trace.
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    // Without LOCK_NB the test would wait forever for a lock that its own process holds.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return locked;
}

// The lock is taken at the first MSR access, not at the start: a run that reads no MSR
// (the usage text, safe mode) never waits for another run.
TEST_F(IopermTest, HoldsTheLockOfTheMsrDeviceFromItsFirstAccessUntilItIsClosed) {
    make_empty_file(msr_path(0));
    make_empty_file(msr_path());
    ASSERT_EQ(ioperm_init(), 0);
    EXPECT_TRUE(lockable(msr_path(0))) << "the start takes no lock";
    testing::internal::CaptureStderr();
    rdmsr(0x10);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a free lock is taken silently";
    EXPECT_FALSE(lockable(msr_path())) << "after a read on this CPU";
    if (cpu_ != 0) {
        EXPECT_TRUE(lockable(msr_path(0))) << "CPU 0's, once the library moved";
    }
    ioperm_exit(1);
    EXPECT_TRUE(lockable(msr_path())) << "after the exit";
    EXPECT_EQ(wrmsr(0x10, 1), 0);
    EXPECT_FALSE(lockable(msr_path())) << "after a write";
}

TEST_F(IopermTest, TheStartDoesNotWaitForALockAnotherProcessHolds) {
    make_empty_file(msr_path(0));
    const int held = ::open(msr_path(0).c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // In a child that an alarm ends if the start waits.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(held);
        ::alarm(10);
        ::_exit(ioperm_init() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(held);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// What a run prints on standard error while it waits for the lock of the device that
// another process holds, read from a child process that waits while this one holds the lock.
// The kernel's table of locks is a file of the fake tree (ROOT/proc/locks), as the devices
// are, so that it can name any holder; the lock itself is real.
TEST_F(IopermTest, SaysWhoHoldsTheLockItWaitsFor) {
    put_u64(msr_path(), 0x10, 7);
    struct stat st;
    ASSERT_EQ(::stat(msr_path().c_str(), &st), 0);
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    const std::string me = std::to_string(::getpid());
    const std::string prefix =
        std::string(program_invocation_short_name) + ": waiting for " + msr_path() + ": ";
    struct Case {
        std::string locks;  // ROOT/proc/locks; "-" for none
        std::string pid;    // whose ROOT/proc/PID/comm is "flock\n"
        std::string note;   // after "PROGRAM: waiting for DEVICE: "
    };
    // A line of /proc/locks: a lock of KIND ("FLOCK", "POSIX", "-> FLOCK" for a waiter) that
    // process PID took on the file FILE ("MAJOR:MINOR:INODE").
    const auto lock_line = [](const std::string& kind, const std::string& pid,
                              const std::string& file) {
        return "1: " + kind + "  ADVISORY  WRITE " + pid + " " + file + " 0 EOF\n";
    };
    const Case cases[] = {
        {lock_line("FLOCK", "4321", id), "4321", "process 4321 (flock) holds its lock"},
        {lock_line("FLOCK", me, id), me,
         "process " + me + " (flock), this run's parent, holds its lock"},
        {lock_line("POSIX", "99", id) + lock_line("FLOCK", "4321", id) +
             lock_line("-> FLOCK", "5555", id),
         "-", "another process holds its lock"},  // the process that took it has gone
        {lock_line("FLOCK", "4321", "00:01:1"), "4321", "another process holds its lock"},
        {"-", "-", "another process holds its lock"},
    };
    for (const Case& c : cases) {
        fs::remove_all(root_ + "/proc");
        if (c.locks != "-") put_bytes(root_ + "/proc/locks", 0, c.locks.data(), c.locks.size());
        if (c.pid != "-") put_bytes(root_ + "/proc/" + c.pid + "/comm", 0, "flock\n", 6);
        const int held = ::open(msr_path().c_str(), O_RDONLY);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        int err[2];
        ASSERT_EQ(::pipe(err), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(held);  // the lock stays with this process alone
            ::dup2(err[1], STDERR_FILENO);
            ::_exit(rdmsr(0x10) == 7 ? 0 : 1);
        }
        ::close(err[1]);
        // The note comes before the wait: read it while the lock is still held.
        std::string said;
        char byte;
        while (said.find('\n') == std::string::npos && ::read(err[0], &byte, 1) == 1) said += byte;
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the child did not wait";
        ::close(held);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        while (::read(err[0], &byte, 1) == 1) said += byte;
        ::close(err[0]);
        EXPECT_EQ(said, prefix + c.note + "\n") << c.locks;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "read after the wait";
    }
}

// The number of descriptors the process has open.
int open_descriptors() {
    int n = 0;
    // The iterator's own descriptor is counted as well, so only the difference between two counts
    // means something.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

TEST_F(IopermTest, KeepsOneMsrDeviceOpenWhateverTheCpusVisited) {
    std::vector<int> allowed;
    // Reads the saved mask because the current one holds a single CPU. Eight CPUs are enough and
    // keep the test short on large machines.
    for (int cpu = 0; cpu < CPU_SETSIZE && allowed.size() < 8; ++cpu)
        if (CPU_ISSET(static_cast<size_t>(cpu), &saved_affinity_)) allowed.push_back(cpu);
    if (allowed.size() < 2) GTEST_SKIP() << "needs two CPUs";
    // The number plus one, so that CPU 0's value differs from the 0 of a failed read.
    for (const int cpu : allowed) put_u64(msr_path(cpu), 0x10, static_cast<uint64_t>(cpu) + 1);
    // Counted before the first access, while the library has no device open.
    const int before = open_descriptors();
    for (const int cpu : allowed) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(static_cast<size_t>(cpu), &one);
        ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
        EXPECT_EQ(rdmsr(0x10), static_cast<uint64_t>(cpu) + 1) << "CPU " << cpu;
        // One descriptor per visited CPU would already give before + 2 at the second CPU.
        EXPECT_LE(open_descriptors(), before + 1) << "CPU " << cpu;
    }
}

// A caller started with some of its standard descriptors closed: the devices go above 2, so
// that what the caller prints cannot reach them. Checked in a child process, whose exit
// status has bit N set when descriptor N, closed at the start, is open after the devices were.
TEST_F(IopermTest, DevicesNeverTakeTheStandardDescriptors) {
    make_empty_file(msr_path(0));
    make_empty_file(msr_path());
    make_empty_file(port_path());
    const std::vector<int> closed_sets[] = {{0, 1, 2}, {0}, {1}, {2}, {1, 2}};
    for (const std::vector<int>& closed : closed_sets) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (const int fd : closed) ::close(fd);
            if (ioperm_init() != 0 || iopl(3) != 0) ::_exit(100);
            rdmsr(0x10);
            int taken = 0;
            for (const int fd : closed)
                if (::fcntl(fd, F_GETFD) != -1) taken |= 1 << fd;
            ::_exit(taken);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "closed: " << closed.size() << " from " << closed[0];
    }
}

// A device that cannot be moved above 2 (no descriptor above 2 is allowed) is not used, and
// errno tells why: that of the failed move, not that of closing the low descriptor.
TEST_F(IopermTest, ADeviceThatCannotLeaveTheStandardDescriptorsIsNotUsed) {
    put_u64(msr_path(), 0x10, 7);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(STDIN_FILENO);
        const rlimit three = {3, 3};
        if (::setrlimit(RLIMIT_NOFILE, &three) != 0) ::_exit(100);
        errno = 0;
        const uint64_t value = rdmsr(0x10);
        const int read_errno = errno;
        if (::fcntl(STDIN_FILENO, F_GETFD) != -1) ::_exit(101);  // the device stayed on 0
        ::_exit(value == 0 && read_errno == EINVAL ? 0 : 102);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(IopermTest, KoutpWritesOneByteAtThePort) {
    make_empty_file(port_path());
    EXPECT_EQ(koutp(0x22, 0xFE, 1), 0);
    EXPECT_EQ(get_u8(port_path(), 0x22), 0xFE);
    // 0x22 + 1: a wider write would have made the file longer.
    EXPECT_EQ(file_size(port_path()), 0x23);
}

TEST_F(IopermTest, KinpReadsOneByteAtThePort) {
    struct Case {
        int32_t port;
        uint8_t value;
    };
    // 0xFF must come back as 255, not as -1 from a sign extension.
    const Case cases[] = {{0x22, 0x5A}, {0x23, 0xFF}, {0x80, 0x01}};
    for (const Case& c : cases) put_u8(port_path(), c.port, c.value);
    for (const Case& c : cases) EXPECT_EQ(kinp(c.port, 1), c.value) << std::hex << c.port;
}

TEST_F(IopermTest, PortAccessOfOtherSizesIsRefused) {
    // Fills ports 0x20 to 0x27, so a refused access that went through anyway would show as a
    // changed byte or as a kinp result other than 0.
    put_u64(port_path(), 0x20, 0x1111111111111111);
    for (const int32_t size : {0, 2, 4, -1}) {
        EXPECT_NE(koutp(0x22, 0xFE, size), 0) << "size " << size;
        EXPECT_EQ(kinp(0x22, size), 0) << "size " << size;
    }
    EXPECT_EQ(get_u64(port_path(), 0x20), 0x1111111111111111u);
}

TEST_F(IopermTest, PortAccessFailsWithoutPortDevice) {
    EXPECT_NE(koutp(0x22, 0xFE, 1), 0);
    EXPECT_EQ(kinp(0x23, 1), 0);
}

// Only the case that needs no system call: without a port device iopl() would ask the kernel
// for the I/O privilege of the test process itself.
TEST_F(IopermTest, IoplSucceedsWhenPortDeviceOpens) {
    make_empty_file(port_path());
    EXPECT_EQ(iopl(3), 0);
}

TEST(StartHint, NamesTheCauseAndTheFix) {
    struct Case {
        std::string hint;
        std::string expected;
    };
    const std::string dev = "/dev/cpu/0/msr";
    const std::string container = "; in a container the host must load msr and pass /dev/cpu in";
    const std::string replay =
        "; without access, 'pyxite-replay --record - | pyxite-replay - /s' shows this machine's "
        "report";
    // clang-format off
    const Case cases[] = {
        {msr_open_hint(dev, ENOENT), dev + " does not exist: the msr driver is not loaded (sudo modprobe msr)" + container + replay},
        {msr_open_hint(dev, ENXIO),  dev + ": no such CPU device (CPU 0 offline, or no msr driver behind the node: sudo modprobe msr)" + container + replay},
        {msr_open_hint(dev, ENODEV), dev + ": no such CPU device (CPU 0 offline, or no msr driver behind the node: sudo modprobe msr)" + container + replay},
        {msr_open_hint(dev, EACCES), dev + ": permission denied: run as root" + replay},
        {msr_open_hint(dev, EPERM),  dev + ": not permitted: MSR access needs root (CAP_SYS_RAWIO)" + replay},
        {msr_open_hint(dev, EIO),    dev + ": " + std::strerror(EIO)},
        {port_hint(EACCES, EPERM, ""),
         std::string("port I/O refused: /dev/port: ") + std::strerror(EACCES) + "; iopl(3): " + std::strerror(EPERM) + ": run as root"},
        {port_hint(EACCES, EPERM, "[none] integrity confidentiality\n"),
         std::string("port I/O refused: /dev/port: ") + std::strerror(EACCES) + "; iopl(3): " + std::strerror(EPERM) + ": run as root"},
        {port_hint(EPERM, EPERM, "none [integrity] confidentiality\n"),
         "port I/O refused: the kernel is locked down (integrity in /sys/kernel/security/lockdown), which closes /dev/port and iopl even to root"},
        {port_hint(EPERM, EPERM, "none integrity [confidentiality]\n"),
         "port I/O refused: the kernel is locked down (confidentiality in /sys/kernel/security/lockdown), which closes /dev/port and iopl even to root"},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(c.hint, c.expected);
}

// Standard output and standard error of a child process that runs `body` and exits, in the
// order they were written: both go to one pipe.
template <typename Body>
std::string output_of_child(Body body) {
    int out[2];
    if (::pipe(out) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) return "no child";
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        body();
        std::exit(0);  // the exit handlers run, as at the end of the program
    }
    ::close(out[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    ::waitpid(child, nullptr, 0);
    return text;
}

// The hint explains the program's message of the failed start, which the program prints
// after the call returns: the hint comes when the process exits, after that message.
TEST_F(IopermTest, AFailedStartSaysWhyOnStandardErrorAfterTheProgramsMessage) {
    fs::create_directories(root_ + "/dev/cpu");  // no msr driver
    const std::string said = output_of_child([] {
        const int32_t code = ioperm_init();
        std::printf("\nERROR: code %d\n", code);
    });
    EXPECT_EQ(said, "\nERROR: code -9\n" + std::string(program_invocation_short_name) +
                        ": hint: /dev/cpu/0/msr does not exist: the msr driver is not loaded "
                        "(sudo modprobe msr); in a container the host must load msr and pass "
                        "/dev/cpu in; without access, 'pyxite-replay --record - | pyxite-replay "
                        "- /s' shows this machine's report\n");
    make_empty_file(msr_path(0));
    EXPECT_EQ(output_of_child([] { std::printf("%d\n", ioperm_init()); }), "0\n");
}

// Port I/O refused under a locked-down kernel: the hint names the mode the lockdown file of
// the fake tree selects. The iopl system call is made by an unprivileged child, so that it
// fails whatever the test runs as.
TEST_F(IopermTest, RefusedPortIoNamesTheKernelLockdown) {
    const std::string lockdown = "none [integrity] confidentiality\n";
    put_bytes(root_ + "/sys/kernel/security/lockdown", 0, lockdown.data(), lockdown.size());
    const std::string said = output_of_child([] {
        const uid_t nobody = 65534;
        if (::geteuid() == 0 && (::setresgid(nobody, nobody, nobody) != 0 ||
                                 ::setresuid(nobody, nobody, nobody) != 0)) {
            std::printf("cannot become an unprivileged user\n");
            return;
        }
        std::printf("iopl %d\n", iopl(3) != 0 ? 1 : 0);
    });
    if (said == "cannot become an unprivileged user\n") GTEST_SKIP() << said;
    EXPECT_EQ(said, "iopl 1\n" + std::string(program_invocation_short_name) +
                        ": hint: port I/O refused: the kernel is locked down (integrity in "
                        "/sys/kernel/security/lockdown), which closes /dev/port and iopl even "
                        "to root\n");
}

TEST(LockHolder, IsTheProcessOfTheGrantedFlockOfTheFile) {
    struct Case {
        std::string locks;
        pid_t holder;
    };
    // The file is 08:1f:123456 (major 8, minor 31).
    // clang-format off
    const Case cases[] = {
        {"1: FLOCK  ADVISORY  WRITE 1234 08:1f:123456 0 EOF\n",                       1234},
        {"1: FLOCK  ADVISORY  WRITE 1234 08:1f:1234567 0 EOF\n",                      -1},   // another inode
        {"1: FLOCK  ADVISORY  WRITE 1234 08:31:123456 0 EOF\n",                       -1},   // minor in hex
        {"1: POSIX  ADVISORY  WRITE 77 08:1f:123456 0 EOF\n"
         "2: FLOCK  ADVISORY  WRITE 88 08:1f:123456 0 EOF\n",                         88},   // flock only
        {"1: FLOCK  ADVISORY  WRITE 88 00:05:9 0 EOF\n"
         "1: -> FLOCK  ADVISORY  WRITE 99 08:1f:123456 0 EOF\n",                      -1},   // a waiter
        {"1: OFDLCK ADVISORY  WRITE -1 08:1f:123456 0 EOF\n",                         -1},
        {"1: FLOCK  ADVISORY  WRITE x 08:1f:123456 0 EOF\n",                          -1},
        {"",                                                                          -1},
        {"1: FLOCK  ADVISORY  WRITE 1234 08:1f:123456 0 EOF",                         1234}, // no line end
        {"1: FLOCK  ADVISORY  WRITE 5 08:1f:99 0 EOF\n"
         "2: FLOCK  ADVISORY  WRITE 6 08:1f:123456 0 EOF\n",                          6},    // a later line
        {"1: FLOCK  ADVISORY  WRITE 1234 08:1f:123456x 0 EOF\n",                     -1},   // not a number
        {"1: FLOCK  ADVISORY  WRITE 1234 08:1f\n",                                   -1},   // no inode
        {"1: FLOCK  ADVISORY  WRITE 1234\n",                                         -1},   // cut short
        {"1: FLOCK  ADVISORY  WRITE 0 08:1f:123456 0 EOF\n",                         -1},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(flock_holder(c.locks, 8, 31, 123456), c.holder) << c.locks;
}

TEST(LockHolder, TextNamesTheProcessAndWhetherItIsTheParent) {
    EXPECT_EQ(holder_text(1234, "flock", false), "process 1234 (flock) holds its lock");
    EXPECT_EQ(holder_text(1234, "bash", true),
              "process 1234 (bash), this run's parent, holds its lock");
    EXPECT_EQ(holder_text(1234, "", false), "process 1234 holds its lock");
    EXPECT_EQ(holder_text(1234, "\x1b]0;x\x07", false),
              "process 1234 (\\x1B]0;x\\x07) holds its lock");
    EXPECT_EQ(holder_text(-1, "", false), "another process holds its lock");
}

TEST(IopermExports, PlatformSendsPortsThroughTheLibrary) { EXPECT_EQ(detect_nt_platform(), 2); }

TEST(IopermExports, DriverManagementAndMappingAreNotProvided) {
    // The loop variable has one type, so this compiles only while these functions all share one
    // signature.
    for (auto* unused : {ioperm_extract_driver, ioperm_install_driver, ioperm_uninstall_driver,
                         ioperm, mmapio, munmapio}) {
        EXPECT_NE(unused(), 0);
    }
}

}  // namespace
