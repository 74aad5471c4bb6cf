// Unit tests of libioperm.so against a fake device tree: regular files under a temporary
// directory stand in for dev/cpu/N/msr and dev/port. The real /dev is never opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "ring0/ioperm/ioperm_linux.h"
#include "ring0/ioperm/start_hint.h"

namespace fs = std::filesystem;

namespace {

// Writes `size` bytes of `data` at `offset`, creating the file and its directories.
void put_bytes(const std::string& path, off_t offset, const void* data, size_t size) {
    fs::create_directories(fs::path(path).parent_path());
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::pwrite(fd, data, size, offset), static_cast<ssize_t>(size));
    ::close(fd);
}

void put_u64(const std::string& path, off_t offset, uint64_t value) {
    put_bytes(path, offset, &value, sizeof value);
}

void put_u8(const std::string& path, off_t offset, uint8_t value) {
    put_bytes(path, offset, &value, 1);
}

void make_empty_file(const std::string& path) { put_bytes(path, 0, "", 0); }

uint64_t get_u64(const std::string& path, off_t offset) {
    uint64_t value = 0;
    const int fd = ::open(path.c_str(), O_RDONLY);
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
        ioperm_exit(1);
        ::sched_setaffinity(0, sizeof saved_affinity_, &saved_affinity_);
        if (!root_.empty()) fs::remove_all(root_);
    }

    std::string msr_path(int cpu) const {
        return root_ + "/dev/cpu/" + std::to_string(cpu) + "/msr";
    }
    std::string msr_path() const { return msr_path(cpu_); }
    int other_cpu() const { return cpu_ == 0 ? 1 : 0; }
    std::string port_path() const { return root_ + "/dev/port"; }

    std::string root_;
    int cpu_ = 0;  // the CPU the test runs on
    cpu_set_t saved_affinity_{};
};

TEST(IopermInitCode, MapsEachOpenErrno) {
    struct Case {
        int open_errno;
        int32_t code;
    };
    const Case cases[] = {
        {ENOENT, -9}, {ENXIO, -9}, {ENODEV, -9}, {EACCES, -3},
        {EPERM, -3},  {EIO, -9},   {EISDIR, -9}, {EBUSY, -9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ioperm_init_code(c.open_errno), c.code) << "errno " << c.open_errno;
    }
}

TEST_F(IopermTest, InitSucceedsWhenCpu0DeviceOpens) {
    make_empty_file(msr_path(0));
    EXPECT_EQ(ioperm_init(), 0);
}

TEST_F(IopermTest, InitWithoutMsrDriverCannotOpenDevice) {
    fs::create_directories(root_ + "/dev/cpu");  // no dev/cpu/0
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
    constexpr int CANNOT_DROP_ROOT = 100;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const uid_t nobody = 65534;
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
    EXPECT_EQ(-WEXITSTATUS(status), -3);
}

TEST_F(IopermTest, RdmsrReadsEightBytesAtTheIndex) {
    struct Case {
        uint32_t index;
        uint64_t value;
    };
    const Case cases[] = {
        {0x0, 0x0102030405060708},        {0x1A0, 0x0000000000850089},
        {0x1B1, 0xFFFFFFFFFFFFFFFF},      {0xC0000080, 0x0000000000000D01},
        {0xFFFFFFF0, 0x8000000000000001},
    };
    for (const Case& c : cases) put_u64(msr_path(), off_t{c.index}, c.value);
    for (const Case& c : cases) EXPECT_EQ(rdmsr(c.index), c.value) << std::hex << c.index;
}

TEST_F(IopermTest, WrmsrWritesEightBytesAtTheIndex) {
    make_empty_file(msr_path());
    const uint64_t value = 0x1122334455667788;
    EXPECT_EQ(wrmsr(0x199, value), 0);
    EXPECT_EQ(wrmsr(0xC0000080, ~value), 0);
    EXPECT_EQ(get_u64(msr_path(), 0x199), value);
    EXPECT_EQ(get_u64(msr_path(), 0x191), 0u);  // the 8 bytes before are untouched
    EXPECT_EQ(get_u64(msr_path(), 0x1A1), 0u);  // and so are the 8 after
    EXPECT_EQ(get_u64(msr_path(), 0xC0000080), ~value);
    EXPECT_EQ(file_size(msr_path()), off_t{0xC0000088});
    EXPECT_EQ(rdmsr(0x199), value);
}

TEST_F(IopermTest, MsrAccessUsesTheDeviceOfTheCurrentCpu) {
    const int other = other_cpu();
    put_u64(msr_path(), 0x10, 1);
    put_u64(msr_path(other), 0x10, 2);
    EXPECT_EQ(rdmsr(0x10), 1u);
    EXPECT_EQ(wrmsr(0x10, 3), 0);
    EXPECT_EQ(get_u64(msr_path(), 0x10), 3u);
    EXPECT_EQ(get_u64(msr_path(other), 0x10), 2u);
}

TEST_F(IopermTest, RdmsrIsZeroWhenTheRegisterCannotBeRead) {
    put_u64(msr_path(), 0x1A0, 0xFFFFFFFFFFFFFFFF);  // the file ends at 0x1A8
    EXPECT_EQ(rdmsr(0x1A4), 0u);                     // only 4 of the 8 bytes exist
    EXPECT_EQ(rdmsr(0x1A8), 0u);                     // at the end
    EXPECT_EQ(rdmsr(0x1000), 0u);                    // past the end
}

TEST_F(IopermTest, MsrAccessFailsWithoutDeviceForTheCurrentCpu) {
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
    const Case cases[] = {
        {"read", 0x10, 0},
        {"absent: the device has no 8 bytes there", 0x18, EIO},
        {"absent: a short read", 0x14, EIO},
    };
    for (const Case& c : cases) {
        errno = EINVAL;
        rdmsr(c.index);
        EXPECT_EQ(errno, c.read_errno) << c.what;
    }
    fs::remove(msr_path());
    ioperm_exit(1);
    errno = 0;
    EXPECT_EQ(rdmsr(0x10), 0u);
    EXPECT_EQ(errno, ENOENT) << "no device for this CPU";
}

TEST_F(IopermTest, WrmsrTellsThroughErrnoWhyItFailed) {
    errno = 0;
    EXPECT_NE(wrmsr(0x10, 1), 0);
    EXPECT_EQ(errno, ENOENT) << "no device for this CPU";
    fs::create_directories(fs::path(msr_path()).parent_path());
    ASSERT_EQ(::mkfifo(msr_path().c_str(), 0600), 0);  // opens, but has no offsets
    errno = 0;
    EXPECT_NE(wrmsr(0x10, 1), 0);
    EXPECT_EQ(errno, ESPIPE) << "a device that refuses the write";
}

// Whether another open of the file could take the exclusive lock now.
bool lockable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return locked;
}

TEST_F(IopermTest, HoldsTheLockOfTheOpenMsrDeviceUntilItIsClosed) {
    make_empty_file(msr_path(0));
    make_empty_file(msr_path());
    ASSERT_EQ(ioperm_init(), 0);
    EXPECT_FALSE(lockable(msr_path(0))) << "from the start on CPU 0";
    rdmsr(0x10);
    EXPECT_FALSE(lockable(msr_path())) << "after a read on this CPU";
    if (cpu_ != 0) {
        EXPECT_TRUE(lockable(msr_path(0))) << "CPU 0's, once the library moved";
    }
    ioperm_exit(1);
    EXPECT_TRUE(lockable(msr_path())) << "after the exit";
}

// The number of descriptors the process has open.
int open_descriptors() {
    int n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

TEST_F(IopermTest, KeepsOneMsrDeviceOpenWhateverTheCpusVisited) {
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE && allowed.size() < 8; ++cpu)
        if (CPU_ISSET(static_cast<size_t>(cpu), &saved_affinity_)) allowed.push_back(cpu);
    if (allowed.size() < 2) GTEST_SKIP() << "needs two CPUs";
    for (const int cpu : allowed) put_u64(msr_path(cpu), 0x10, static_cast<uint64_t>(cpu) + 1);
    const int before = open_descriptors();
    for (const int cpu : allowed) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(static_cast<size_t>(cpu), &one);
        ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
        EXPECT_EQ(rdmsr(0x10), static_cast<uint64_t>(cpu) + 1) << "CPU " << cpu;
        EXPECT_LE(open_descriptors(), before + 1) << "CPU " << cpu;
    }
}

// A caller started with its standard descriptors closed: the devices go above 2, so that
// what the caller prints cannot reach them. Checked in a child process, whose exit status
// is the lowest descriptor free after the devices were opened.
TEST_F(IopermTest, DevicesNeverTakeTheStandardDescriptors) {
    make_empty_file(msr_path(0));
    make_empty_file(msr_path());
    make_empty_file(port_path());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int fd = 0; fd <= 2; ++fd) ::close(fd);
        if (ioperm_init() != 0 || iopl(3) != 0) ::_exit(100);
        rdmsr(0x10);
        ::_exit(::open("/dev/null", O_RDONLY));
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
    EXPECT_EQ(file_size(port_path()), 0x23);
}

TEST_F(IopermTest, KinpReadsOneByteAtThePort) {
    struct Case {
        int32_t port;
        uint8_t value;
    };
    const Case cases[] = {{0x22, 0x5A}, {0x23, 0xFF}, {0x80, 0x01}};
    for (const Case& c : cases) put_u8(port_path(), c.port, c.value);
    for (const Case& c : cases) EXPECT_EQ(kinp(c.port, 1), c.value) << std::hex << c.port;
}

TEST_F(IopermTest, PortAccessOfOtherSizesIsRefused) {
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
        "; without access, 'pyxite-replay --record - | pyxite-replay - /s' shows this machine's report";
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

TEST_F(IopermTest, AFailedStartSaysWhyOnStandardError) {
    fs::create_directories(root_ + "/dev/cpu");  // no msr driver
    testing::internal::CaptureStderr();
    EXPECT_EQ(ioperm_init(), -9);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(program_invocation_short_name) +
                  ": hint: /dev/cpu/0/msr does not exist: the msr driver is not loaded (sudo "
                  "modprobe msr); in a container the host must load msr and pass /dev/cpu in; "
                  "without access, 'pyxite-replay --record - | pyxite-replay - /s' shows this "
                  "machine's report\n");
    make_empty_file(msr_path(0));
    testing::internal::CaptureStderr();
    EXPECT_EQ(ioperm_init(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(IopermExports, PlatformSendsPortsThroughTheLibrary) { EXPECT_EQ(detect_nt_platform(), 2); }

TEST(IopermExports, DriverManagementAndMappingAreNotProvided) {
    for (auto* unused : {ioperm_extract_driver, ioperm_install_driver, ioperm_uninstall_driver,
                         ioperm, mmapio, munmapio}) {
        EXPECT_NE(unused(), 0);
    }
}

}  // namespace
