// Replacing a file only by a complete new one, over the system's own file calls.
#include "record/file_replace.h"

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

// Attempts at a free temporary name before giving up: a name that is taken was squatted.
constexpr int MAX_NAMES = 8;

bool open_in_place(file_replacement& r) {
    r.temporary.clear();
    r.stream = std::fopen(r.path.c_str(), "w");
    return r.stream != nullptr;
}

}  // namespace

int check_replacement(const char* path) {
    replace_target t;
    const int found = find_target(path, t);
    if (found != REPLACE_OK) return found;
    return can_write(t) ? REPLACE_OK : REPLACE_FAILED;
}

int open_replacement(const char* path, file_replacement& r) {
    r = file_replacement();
    replace_target t;
    const int found = find_target(path, t);
    if (found != REPLACE_OK) return found;
    r.path = t.path;
    if (!t.beside) return open_in_place(r) ? REPLACE_OK : REPLACE_FAILED;
    for (int n = 0; n < MAX_NAMES; ++n) {
        r.temporary = r.path + ".new-" + random_suffix();
        r.stream = create_exclusive(r.temporary.c_str(), t);
        if (r.stream != nullptr) return REPLACE_OK;
        if (errno == EEXIST) continue;
        if (means_in_place(errno)) return open_in_place(r) ? REPLACE_OK : REPLACE_FAILED;
        break;
    }
    r.temporary.clear();
    return REPLACE_FAILED;
}

bool finish_replacement(file_replacement& r, bool keep) {
    const bool closed = std::fclose(r.stream) == 0;
    r.stream = nullptr;
    if (r.temporary.empty()) return closed;
    if (closed && keep && rename_over(r.temporary.c_str(), r.path.c_str())) return true;
    const int failure = errno;
    remove_temporary(r.temporary.c_str());
    errno = failure;
    return closed && !keep;
}
