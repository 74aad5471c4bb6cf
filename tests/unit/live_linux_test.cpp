// The Linux side of the live machine that no recorded machine reaches: sleeping the whole
// time asked, through signals too, and the count of configured CPUs that the recorder walks.
// Nothing here touches an MSR, a port or the ring-0 library.
#if defined(__linux__)
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>

#include <cstdint>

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

}  // namespace
#endif
