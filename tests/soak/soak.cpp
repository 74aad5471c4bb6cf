// pyxite-soak: runs pyxite-replay on many random well-formed machines, several at a time,
// and checks that each run ends with one of the program's exit statuses (0, 1, 253, 254,
// 255; never 2, the status of a malformed file), that its output begins with the banner,
// and that no sanitizer reported anything on standard error.
//
//   pyxite-soak [--count N] [--seed S] [--jobs J] [--replay PATH]
//   pyxite-soak --case SEED      one case: prints its machine and arguments, runs it
//
// Case i of a run is random_case(case_seed(S, i)); a failing case is printed with its own
// seed, and its machine file is kept.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/pyxite.h"
#include "random_machine.h"

namespace {

// Distinctive exit statuses of the sanitizers, none of them the program's.
constexpr int ASAN_STATUS = 86;
// Not on the list of exit statuses that verdict accepts, so a run stopped by this sanitizer fails
// even if its report never reached the error file.
constexpr int UBSAN_STATUS = 87;
constexpr int LSAN_STATUS = 88;

// Enforced by kill_hung, which only the batch loop in main calls; one_case waits for as long as
// its run takes.
constexpr double TIME_LIMIT_S = 60;        // a run still going then is killed: a hang
// 64 << 20 is 67,108,864 bytes. The limit holds for each file on its own, so standard output and
// standard error may each grow that far.
constexpr rlim_t OUTPUT_BYTES = 64 << 20;  // an endless report ends with SIGXFSZ

using clock_type = std::chrono::steady_clock;

struct options {
    uint64_t count = 1000;
    uint64_t seed = 1;
    // 0 stands for one run per online processor; main puts in the real number before it sizes the
    // slots.
    unsigned jobs = 0;
    const char* replay = PYXITE_REPLAY;
    // Set by --case; count, seed and jobs then have no effect.
    bool one_case = false;
    uint64_t case_seed = 0;
};

// One slot of the batch loop, used again for case after case: the file names stay, while the seed,
// the case and the process change.
struct run {
    // 0 marks a free slot. main puts it back once the process is reaped, and start does so when
    // nothing could be spawned.
    pid_t pid = 0;
    // Taken from the steady clock, so a change of the system time cannot make a run look hung.
    clock_type::time_point started;
    bool killed = false;  // for running too long
    uint64_t seed = 0;
    soak_case c;
    std::string machine, out, err;  // file paths
};

// A file that cannot be opened reads as an empty string, so a run without an output file fails on
// its banner rather than here.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Truncating matters because slots reuse their file names: a short machine written over a longer
// one would otherwise keep the old tail.
bool write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// Changes this process's own environment, replacing values already there; start hands that
// environment on, so this has to come before the first start.
void set_sanitizer_options() {
    const std::string common = "halt_on_error=1:print_stacktrace=1:exitcode=";
    setenv("ASAN_OPTIONS", (common + std::to_string(ASAN_STATUS) + ":detect_leaks=1").c_str(), 1);
    setenv("UBSAN_OPTIONS", (common + std::to_string(UBSAN_STATUS)).c_str(), 1);
    setenv("LSAN_OPTIONS", ("exitcode=" + std::to_string(LSAN_STATUS)).c_str(), 1);
}

// Limits every run inherits: no core files, bounded output.
void set_limits() {
    // Soft and hard limits are equal, so an unprivileged child cannot raise them again. They bind
    // this process too, including the machine files it writes.
    const rlimit fsize = {OUTPUT_BYTES, OUTPUT_BYTES};
    const rlimit core = {0, 0};
    setrlimit(RLIMIT_FSIZE, &fsize);
    setrlimit(RLIMIT_CORE, &core);
}

// Starts pyxite-replay on the run's machine, standard output and error to its files.
// posix_spawn rather than fork: this process is large when it is sanitized too.
bool start(const options& o, run& r) {
    // Borrows the strings of o and r, which only have to stay unchanged until posix_spawn returns.
    // The first entry is the program's own path, and the null pointer ends the list.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(o.replay));
    argv.push_back(const_cast<char*>(r.machine.c_str()));
    for (std::string& a : r.c.args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // The child opens both files itself, as descriptors 1 and 2. O_TRUNC drops what the slot's
    // previous run printed, which verdict would otherwise read again.
    posix_spawn_file_actions_addopen(&files, 1, r.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, r.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The error comes back as the return value, not in errno, hence strerror(e) below. The program
    // is taken as a path and not searched for in PATH.
    const int e = posix_spawn(&r.pid, o.replay, &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (e != 0) {
        std::fprintf(stderr, "pyxite-soak: cannot run %s: %s\n", o.replay, std::strerror(e));
        // A failed spawn leaves the pid unspecified; 0 keeps the slot from looking busy.
        r.pid = 0;
        return false;
    }
    r.started = clock_type::now();
    // Cleared here and not when the slot is freed, because verdict still needs the old value after
    // main has set pid to 0.
    r.killed = false;
    return true;
}

// Kills the runs that have gone on too long.
void kill_hung(std::vector<run>& runs) {
    const auto now = clock_type::now();
    for (run& r : runs) {
        // A killed run keeps its pid until waitpid reaps it, so without the flag it would be
        // signalled again on each pass. Being unreaped, its pid cannot belong to another process
        // yet.
        if (r.pid == 0 || r.killed) continue;
        if (std::chrono::duration<double>(now - r.started).count() < TIME_LIMIT_S) continue;
        kill(r.pid, SIGKILL);
        r.killed = true;
    }
}

bool banner_first(const std::string& out) {
    // An empty line, the title, the build line, the compatibility line.
    if (out.rfind(std::string("\nPyxite ") + PYXITE_VERSION + "\n", 0) != 0) return false;
    // The search starts at 1 to step over the newline that opens the output, so this finds the end
    // of the title line.
    const size_t build = out.find('\n', 1);
    const std::string compiled = "Compiled by ";
    // build + 1 is at most the length of the output, so compare does not throw when the text stops
    // right after the title.
    if (build == std::string::npos || out.compare(build + 1, compiled.size(), compiled) != 0)
        return false;
    const size_t compat = out.find('\n', build + 1);
    // Compared byte for byte, spelling included, so this has to match what the program prints.
    const std::string compat_line = "(Win9x/NT/64 compatability)\n";
    return compat != std::string::npos &&
           out.compare(compat + 1, compat_line.size(), compat_line) == 0;
}

// Empty when the run passed, otherwise what went wrong.
std::string verdict(const run& r, int wait_status, const std::string& out, const std::string& err) {
    // Looked at first because a report says more than its consequences: a run halted by a
    // sanitizer would otherwise show only as exit status 86 or 87.
    if (err.find("Sanitizer") != std::string::npos ||
        err.find("runtime error") != std::string::npos)
        return "sanitizer report on standard error";
    // Has to come before the signal test, or a hang would be reported as killed by signal 9.
    if (r.killed)
        return "still running after " + std::to_string(static_cast<int>(TIME_LIMIT_S)) + " s";
    if (WIFSIGNALED(wait_status))
        return "killed by signal " + std::to_string(WTERMSIG(wait_status)) + " (" +
               strsignal(WTERMSIG(wait_status)) + ")";
    if (!WIFEXITED(wait_status)) return "did not exit";
    const int status = WEXITSTATUS(wait_status);
    // Status 2 is left out on purpose: the machines are well formed, so a run that calls its file
    // malformed has failed.
    if (status != 0 && status != 1 && status != 253 && status != 254 && status != 255)
        return "exit status " + std::to_string(status);
    if (!banner_first(out)) return "the output does not begin with the banner";
    return "";
}

// For display only. Each argument brings its own leading space, so two arguments a and b give "
// 'a' 'b'" and can follow a label directly.
std::string quoted_args(const soak_case& c) {
    std::string s;
    for (const std::string& a : c.args) s += " '" + a + "'";
    return s.empty() ? " (none)" : s;
}

// Expects keep_dir to exist already; main creates it at the first failure.
void report_failure(const run& r, const std::string& why, const std::string& err,
                    const std::string& keep_dir) {
    char name[64];
    std::snprintf(name, sizeof name, "/case-%016llx.txt", static_cast<unsigned long long>(r.seed));
    const std::string kept = keep_dir + name;
    // Written from memory into a file of its own, since the slot's machine file is overwritten by
    // the next case.
    write_file(kept, r.c.machine);
    const unsigned long long seed = r.seed;
    std::printf("FAILED case 0x%016llx: %s\n", seed, why.c_str());
    std::printf("  machine %s, arguments%s\n", kept.c_str(), quoted_args(r.c).c_str());
    std::printf("  again: pyxite-soak --case 0x%016llx\n", seed);
    std::istringstream lines(err);
    std::string line;
    // At most the first 12 lines of standard error are shown, to keep a long stack trace from
    // filling the log.
    for (int n = 0; n < 12 && std::getline(lines, line); ++n) std::printf("  | %s\n", line.c_str());
}

bool parse_options(int argc, char** argv, options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Each option takes a value, so a last word without one is refused before its name is
        // looked at; --help alone therefore leads to the usage text.
        if (i + 1 >= argc) return false;
        const char* v = argv[++i];
        if (a == "--count") {
            // Base 0 accepts decimal and 0x forms, so a seed can be pasted back as report_failure
            // prints it. Text without a number gives 0.
            o.count = std::strtoull(v, nullptr, 0);
        } else if (a == "--seed") {
            o.seed = std::strtoull(v, nullptr, 0);
        } else if (a == "--jobs") {
            o.jobs = static_cast<unsigned>(std::strtoul(v, nullptr, 0));
        } else if (a == "--replay") {
            o.replay = v;
        } else if (a == "--case") {
            o.one_case = true;
            o.case_seed = std::strtoull(v, nullptr, 0);
        } else {
            return false;
        }
    }
    return true;
}

std::string temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/pyxite-soak-XXXXXX";
    // mkdtemp replaces the six X's in place and creates the directory for this user only, so
    // concurrent soaks get separate directories.
    if (mkdtemp(&pattern[0]) == nullptr) {
        std::perror("pyxite-soak: mkdtemp");
        std::exit(2);
    }
    return pattern;
}

// Errors are ignored because a slot that never got a case has no files to remove.
void clean(const run& r) {
    unlink(r.machine.c_str());
    unlink(r.out.c_str());
    unlink(r.err.c_str());
}

// With the suffix "-3" the names are machine-3.txt, out-3 and err-3, so slots running at the same
// time never share a file.
void name_files(run& r, const std::string& dir, const std::string& suffix) {
    r.machine = dir + "/machine" + suffix + ".txt";
    r.out = dir + "/out" + suffix;
    r.err = dir + "/err" + suffix;
}

int one_case(const options& o) {
    const std::string dir = temp_dir();
    run r;
    r.seed = o.case_seed;
    r.c = random_case(r.seed);
    name_files(r, dir, "");
    write_file(r.machine, r.c.machine);
    std::printf("# arguments:%s\n%s", quoted_args(r.c).c_str(), r.c.machine.c_str());
    // Puts the case on the screen before the run begins, so it can be read while the run is still
    // going.
    std::fflush(stdout);
    if (!start(o, r)) return 2;
    int wait_status = 0;
    waitpid(r.pid, &wait_status, 0);
    const std::string out = read_file(r.out);
    const std::string err = read_file(r.err);
    std::printf("---- standard output\n%s---- standard error\n%s----\n", out.c_str(), err.c_str());
    const std::string why = verdict(r, wait_status, out, err);
    std::printf("%s\n", why.empty() ? "passed" : ("FAILED: " + why).c_str());
    clean(r);
    rmdir(dir.c_str());
    return why.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    if (!parse_options(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: pyxite-soak [--count N] [--seed S] [--jobs J] [--replay PATH]\n"
                     "       pyxite-soak --case SEED [--replay PATH]\n");
        return 2;
    }
    set_sanitizer_options();
    set_limits();
    if (o.one_case) return one_case(o);
    if (o.jobs == 0) {
        const long n = sysconf(_SC_NPROCESSORS_ONLN);
        o.jobs = n > 0 ? static_cast<unsigned>(n) : 1;
    }

    const auto begin = clock_type::now();
    const std::string dir = temp_dir();
    // Beside the temporary directory and not inside it, so the rmdir at the end can succeed while
    // the failing machines stay.
    const std::string keep_dir = dir + "-failures";
    std::vector<run> slots(o.jobs);
    for (size_t i = 0; i < slots.size(); ++i) name_files(slots[i], dir, "-" + std::to_string(i));
    std::map<int, uint64_t> statuses;
    uint64_t next = 0;
    uint64_t done = 0;
    uint64_t failed = 0;
    size_t running = 0;
    while (next < o.count || running > 0) {
        for (run& r : slots) {
            if (r.pid != 0 || next >= o.count) continue;
            // The seed depends on the run's seed and the case number alone, so the set of cases is
            // the same for any number of jobs.
            r.seed = case_seed(o.seed, next++);
            r.c = random_case(r.seed);
            if (!write_file(r.machine, r.c.machine)) {
                std::perror("pyxite-soak: writing a machine file");
                return 2;
            }
            if (!start(o, r)) return 2;
            ++running;
        }
        int wait_status = 0;
        // At least one child exists here, as the loop above has filled a free slot if cases
        // remain; -1 is therefore a real error, and 0 means that none has finished yet.
        const pid_t pid = waitpid(-1, &wait_status, WNOHANG);
        if (pid < 0) {
            std::perror("pyxite-soak: waitpid");
            return 2;
        }
        if (pid == 0) {
            kill_hung(slots);
            // A pause of 200 microseconds, so that waiting does not keep a processor busy.
            usleep(200);
            continue;
        }
        for (run& r : slots) {
            if (r.pid != pid) continue;
            r.pid = 0;
            --running;
            const std::string out = read_file(r.out);
            const std::string err = read_file(r.err);
            const std::string why = verdict(r, wait_status, out, err);
            // Counts normal exits only; a run ended by a signal appears among the failures but not
            // in the status list.
            if (WIFEXITED(wait_status)) ++statuses[WEXITSTATUS(wait_status)];
            if (!why.empty()) {
                if (failed == 0) mkdir(keep_dir.c_str(), 0700);
                // Only the first 20 failures are printed and kept; later ones are just counted.
                if (failed < 20) report_failure(r, why, err, keep_dir);
                ++failed;
            }
            if (++done % 10000 == 0 && o.count >= 20000)
                std::fprintf(stderr, "soak: %llu of %llu\n", static_cast<unsigned long long>(done),
                             static_cast<unsigned long long>(o.count));
        }
    }
    // By now each child has been reaped, so nothing can create these files again before rmdir.
    for (const run& r : slots) clean(r);
    rmdir(dir.c_str());

    const double seconds = std::chrono::duration<double>(clock_type::now() - begin).count();
    std::printf("soak: %llu machines, seed %llu, %u at a time, %.1f s, %llu failed; statuses:",
                static_cast<unsigned long long>(o.count), static_cast<unsigned long long>(o.seed),
                o.jobs, seconds, static_cast<unsigned long long>(failed));
    for (const auto& s : statuses)
        std::printf(" %d x%llu", s.first, static_cast<unsigned long long>(s.second));
    std::printf("\n");
    return failed == 0 ? 0 : 1;
}
