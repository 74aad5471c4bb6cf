// The file calls of file replacement on a POSIX system, and the signal handlers that remove
// a temporary file when the process is ended before it took the old file's place.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "hw/ending_signals.h"
#include "record/file_replace.h"
#include "record/link_target.h"

namespace {

// As many symlinks as the kernel follows in one path (its ELOOP limit).
constexpr int MAX_LINKS = 40;

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A sticky directory every user may write to, such as /tmp: there another user may have put
// what a name leads to.
bool sticky_shared(const struct stat& dir) {
    return (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
}

// The kernel's protected_symlinks rule: in a sticky world-writable directory such as /tmp, a
// symlink is followed only by its owner, or when the directory's owner owns it too.
bool may_follow(const std::string& link, const struct stat& link_st) {
    struct stat dir;
    if (stat(directory_of(link).c_str(), &dir) != 0) return true;
    return !sticky_shared(dir) || link_st.st_uid == geteuid() || link_st.st_uid == dir.st_uid;
}

// Follows the symlinks of `path` to the name they end at (which may not exist).
int follow_links(const char* path, std::string& end) {
    end = path;
    for (int links = 0;; ++links) {
        struct stat st;
        if (lstat(end.c_str(), &st) != 0) return errno == ENOENT ? REPLACE_OK : REPLACE_FAILED;
        if (!S_ISLNK(st.st_mode)) return REPLACE_OK;
        if (links == MAX_LINKS) {
            errno = ELOOP;
            return REPLACE_FAILED;
        }
        if (!may_follow(end, st)) return REPLACE_PROTECTED_LINK;
        char target[PATH_MAX];
        const ssize_t n = readlink(end.c_str(), target, sizeof target - 1);
        if (n < 0) return REPLACE_FAILED;
        target[n] = '\0';
        end = joined_link_target(end, target);
    }
}

// The process's umask, which can only be read by setting it.
mode_t current_umask() {
    const mode_t mask = umask(077);
    umask(mask);
    return mask;
}

// Extended attributes (ACLs, security labels) that a new file would not have.
bool has_attributes(const char* path) {
    const ssize_t n = listxattr(path, nullptr, 0);
    return n > 0 || (n < 0 && errno != ENOTSUP);
}

// The temporary file the signal handlers remove, while `temporary_armed`.
char temporary_name[PATH_MAX + 64];
volatile sig_atomic_t temporary_armed = 0;
bool handlers_installed = false;

// Removes the temporary file, then ends the process by the same signal (the handler was
// reset to the default on entry; the signal raised here arrives when the handler returns).
void remove_on_signal(int signal_number) {
    const int saved = errno;
    if (temporary_armed != 0) unlink(temporary_name);
    temporary_armed = 0;
    raise(signal_number);
    errno = saved;
}

void install_handlers() {
    if (handlers_installed) return;
    handlers_installed = true;
    catch_ending_signals(remove_on_signal);
}

// The ending signals held back while the temporary file and its name change together.
class signals_held {
public:
    signals_held() {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal_number : ENDING_SIGNALS) sigaddset(&set, signal_number);
        sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~signals_held() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

private:
    sigset_t previous_;
};

}  // namespace

int find_target(const char* path, replace_target& t) {
    t = replace_target();
    std::string end;
    const int followed = follow_links(path, end);
    if (followed != REPLACE_OK) return followed;
    struct stat named;
    if (stat(path, &named) != 0) {
        if (errno != ENOENT) return REPLACE_FAILED;
        t.path = end;  // a new file where the links end
        t.beside = true;
        return REPLACE_OK;
    }
    if (S_ISDIR(named.st_mode)) {
        errno = EISDIR;
        return REPLACE_FAILED;
    }
    t.exists = true;
    t.regular = S_ISREG(named.st_mode);
    t.device = named.st_dev;
    t.inode = named.st_ino;
    struct stat st;
    // A device, FIFO or terminal is written in place, through the name given (a pipe behind
    // /proc/self/fd/1 has no name of its own); so is a file the links do not lead to by name.
    t.path = path;
    t.follow = true;
    if (!t.regular || lstat(end.c_str(), &st) != 0 || st.st_dev != named.st_dev ||
        st.st_ino != named.st_ino)
        return REPLACE_OK;
    t.path = end;
    t.follow = false;
    t.mode = static_cast<uint32_t>(named.st_mode & 07777);
    t.owner = named.st_uid;
    t.group = named.st_gid;
    struct stat dir;
    if (stat(directory_of(end).c_str(), &dir) != 0) return REPLACE_FAILED;
    // The kernel's protected_regular rule, which it applies only to opens that may create:
    // in a sticky world-writable directory, a file is written only by its owner, or when the
    // directory's owner owns it too.
    if (sticky_shared(dir) && named.st_uid != geteuid() && named.st_uid != dir.st_uid)
        return REPLACE_PROTECTED_FILE;
    // A new file cannot share other hard links' content, nor keep an owner that is not ours
    // or extended attributes, nor take the name of a mount point (a file bound over another
    // one, as containers have).
    const bool ours = geteuid() == 0 || named.st_uid == geteuid();
    t.beside =
        named.st_nlink == 1 && ours && !has_attributes(end.c_str()) && dir.st_dev == named.st_dev;
    return REPLACE_OK;
}

bool can_write(const replace_target& t) {
    if (!t.exists && t.beside) return access(directory_of(t.path).c_str(), W_OK | X_OK) == 0;
    if (access(t.path.c_str(), W_OK) == 0) return true;
    // A file that cannot be written itself is still replaced where its directory takes a
    // new file.
    const int reason = errno;
    if (t.beside && access(directory_of(t.path).c_str(), W_OK | X_OK) == 0) return true;
    errno = reason;
    return false;
}

std::string random_suffix() {
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy yet: the clock and the process, less secret but still O_EXCL.
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        const unsigned long mix =
            static_cast<unsigned long>(ts.tv_nsec) ^ (static_cast<unsigned long>(getpid()) << 20);
        for (size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(mix >> (8 * (i % sizeof mix)));
    }
    constexpr char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string suffix;
    for (const unsigned char b : bytes) suffix += DIGITS[b % (sizeof DIGITS - 1)];
    return suffix;
}

std::FILE* create_exclusive(file_replacement& r, const replace_target& t) {
    const char* path = r.temporary.c_str();
    if (r.temporary.size() >= sizeof temporary_name) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    install_handlers();
    int fd;
    {
        const signals_held held;
        // Private until it has the old file's owner and mode: no one else opens it meanwhile.
        fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd < 0) return nullptr;
        std::strcpy(temporary_name, path);
        temporary_armed = 1;
    }
    // The old file's owner first: a change of owner clears the set-user-ID bits. A new FILE
    // gets the mode a file fopen creates: 0666 less the umask.
    const mode_t mode = t.exists ? static_cast<mode_t>(t.mode) : 0666 & ~current_umask();
    if ((!t.exists || fchown(fd, static_cast<uid_t>(t.owner), static_cast<gid_t>(t.group)) == 0) &&
        fchmod(fd, mode) == 0) {
        std::FILE* stream = fdopen(fd, "w");
        if (stream != nullptr) return stream;
    }
    const int saved = errno;
    close(fd);
    if (!remove_temporary(path)) {
        r.stranded = r.temporary;
        r.stranded_error = errno;
    }
    errno = saved;
    return nullptr;
}

bool means_in_place(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == ENAMETOOLONG;
}

int open_in_place(const char* given, const replace_target& t, std::FILE*& stream) {
    stream = nullptr;
    constexpr int FLAGS = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    int fd;
    if (!t.exists) {
        // Where no temporary name fits: FILE itself, created as fopen would, but never
        // through a symlink put there since it was checked.
        fd = open(t.path.c_str(), FLAGS | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        if (fd < 0) return errno == EEXIST ? REPLACE_CHANGED : REPLACE_FAILED;
    } else {
        // The file checked, not one whose name or symlink took its place since: opened
        // without creating or truncating, then compared.
        if (t.follow)
            fd = open(given, FLAGS);
        else
            fd = open(t.path.c_str(), FLAGS | O_NOFOLLOW);
        if (fd < 0) return errno == ELOOP && !t.follow ? REPLACE_CHANGED : REPLACE_FAILED;
        struct stat st;
        int status = REPLACE_FAILED;
        if (fstat(fd, &st) == 0) {
            if (S_ISREG(st.st_mode) != t.regular || st.st_dev != t.device || st.st_ino != t.inode)
                status = REPLACE_CHANGED;
            else if (!t.regular || ftruncate(fd, 0) == 0)
                status = REPLACE_OK;
        }
        if (status != REPLACE_OK) {
            const int saved = errno;
            close(fd);
            errno = saved;
            return status;
        }
    }
    stream = fdopen(fd, "w");
    if (stream != nullptr) return REPLACE_OK;
    const int saved = errno;
    close(fd);
    errno = saved;
    return REPLACE_FAILED;
}

bool sync_to_disk(std::FILE* stream) {
    return std::fflush(stream) == 0 && fsync(fileno(stream)) == 0;
}

// rename(2) replaces the target in one step, on one file system.
bool rename_over(const char* from, const char* to) {
    const signals_held held;
    if (std::rename(from, to) != 0) return false;
    temporary_armed = 0;
    return true;
}

// EBUSY: FILE is a mount point (bound over, by name, from the same file system); EXDEV: on
// another file system after all; EPERM: an append-only directory, or a sticky one whose
// file is not ours.
bool rename_means_in_place(int error) { return error == EBUSY || error == EXDEV || error == EPERM; }

bool remove_temporary(const char* path) {
    const signals_held held;
    temporary_armed = 0;
    return unlink(path) == 0;
}

size_limit_as_error::size_limit_as_error() {
    struct sigaction current;
    if (sigaction(SIGXFSZ, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction ignored;
    std::memset(&ignored, 0, sizeof ignored);
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    restore_ = sigaction(SIGXFSZ, &ignored, nullptr) == 0;
}

size_limit_as_error::~size_limit_as_error() {
    if (!restore_) return;
    struct sigaction standard;
    std::memset(&standard, 0, sizeof standard);
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(SIGXFSZ, &standard, nullptr);
}
