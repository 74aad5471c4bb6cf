// The Linux side of the live machine that no recorded machine reaches: sleeping the whole
// time asked, through signals too, the count of configured CPUs that the recorder walks, and
// the hint of a library that does not load.
// Nothing here touches an MSR, a port or the ring-0 library.
#if defined(__linux__)
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "hw/live.h"

namespace {

uint64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t ms_to_ns(uint64_t ms) { return ms * 1000000ULL; }

TEST(LinuxSeam, SleepLastsTheTimeAsked) {
    // Below a second, and above one (whole seconds and the rest apart).
    for (const uint32_t ms : {0U, 30U, 1250U}) {
        SCOPED_TRACE(testing::Message() << ms << " ms");
        live_machine m;
        const uint64_t t0 = now_ns();
        m.sleep_ms(ms);
        const uint64_t slept = now_ns() - t0;
        EXPECT_GE(slept, ms_to_ns(ms));
        EXPECT_LT(slept, ms_to_ns(ms + 1000));  // a loaded machine may add some
    }
}

volatile sig_atomic_t alarms = 0;
void count_alarm(int) { alarms = alarms + 1; }

TEST(LinuxSeam, SleepGoesOnAfterASignal) {
    // SIGALRM every 20 ms, with a handler and without SA_RESTART: each one ends the
    // kernel's sleep early with EINTR.
    struct sigaction on_alarm = {};
    on_alarm.sa_handler = count_alarm;
    sigemptyset(&on_alarm.sa_mask);
    struct sigaction saved_action;
    ASSERT_EQ(sigaction(SIGALRM, &on_alarm, &saved_action), 0);
    alarms = 0;
    const itimerval every_20ms = {{0, 20000}, {0, 20000}};
    itimerval saved_timer;
    ASSERT_EQ(setitimer(ITIMER_REAL, &every_20ms, &saved_timer), 0);

    live_machine m;
    const uint64_t t0 = now_ns();
    m.sleep_ms(200);
    const uint64_t slept = now_ns() - t0;

    const itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved_action, nullptr);
    EXPECT_GE(alarms, 2);
    EXPECT_GE(slept, ms_to_ns(200));
    EXPECT_LT(slept, ms_to_ns(1200));
}

// The recorder pins to CPUs 0 to count - 1: every CPU this process may run on is among them.
TEST(LinuxSeam, CpuCountCoversEveryCpuThisProcessMayRunOn) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int32_t highest = -1;
    for (int32_t cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(static_cast<size_t>(cpu), &allowed)) highest = cpu;
    ASSERT_GE(highest, 0);
    const int32_t count = live_cpu_count();
    EXPECT_GT(count, highest);
    EXPECT_GE(count, CPU_COUNT(&allowed));
}

// The hint of a library that does not load: "not found" only where no file is there; a file
// that the loader refuses gets the loader's own reason.
TEST(LinuxSeam, LibraryHintSaysWhyItDidNotLoad) {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    const std::string dir = std::string(exe).substr(0, std::string(exe).rfind('/'));
    const std::string name = "pyxite-hint-test-" + std::to_string(getpid()) + ".so";
    live_machine m;

    testing::internal::CaptureStderr();
    EXPECT_EQ(m.load_library(name.c_str()), nullptr);
    const std::string missing = testing::internal::GetCapturedStderr();
    EXPECT_NE(missing.find(": hint: " + name + " not found: looked in " + dir + " and "),
              std::string::npos)
        << missing;

    const std::string junk = dir + "/" + name;
    FILE* f = std::fopen(junk.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("not a library\n", f);
    std::fclose(f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(m.load_library(name.c_str()), nullptr);
    const std::string refused = testing::internal::GetCapturedStderr();
    std::remove(junk.c_str());
    EXPECT_NE(refused.find(": hint: " + name + " not loaded: " + junk + ": "), std::string::npos)
        << refused;
    EXPECT_EQ(refused.find("not found"), std::string::npos) << refused;
}

}  // namespace
#endif
