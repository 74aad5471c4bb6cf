// Replacing a file only by a complete new one, over the system's own file calls.
#include "record/file_replace.h"

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

// Attempts at a free temporary name before giving up: a name that is taken was squatted.
constexpr int MAX_NAMES = 8;

int open_path_in_place(const char* given, const replace_target& t, file_replacement& r) {
    r.temporary.clear();
    return open_in_place(given, t, r.stream);
}

// Removes the temporary file; one that stays is noted for the user.
void discard_temporary(file_replacement& r) {
    if (!remove_temporary(r.temporary.c_str())) {
        r.stranded = r.temporary;
        r.stranded_error = errno;
    }
    r.temporary.clear();
}

}  // namespace

int check_replacement(const char* path) {
    replace_target t;
    const int found = find_target(path, t);
    if (found != REPLACE_OK) return found;
    return can_write(t) ? REPLACE_OK : REPLACE_FAILED;
}

int open_replacement(const char* path, bool in_place, file_replacement& r) {
    r = file_replacement();
    replace_target t;
    const int found = find_target(path, t);
    if (found != REPLACE_OK) return found;
    r.path = t.path;
    if (in_place || !t.beside) return open_path_in_place(path, t, r);
    for (int n = 0; n < MAX_NAMES; ++n) {
        r.temporary = r.path + ".new-" + random_suffix();
        r.stream = create_exclusive(r, t);
        if (r.stream != nullptr) return REPLACE_OK;
        if (errno == EEXIST) continue;
        if (means_in_place(errno)) return open_path_in_place(path, t, r);
        break;
    }
    r.temporary.clear();
    return REPLACE_FAILED;
}

int finish_replacement(file_replacement& r, bool keep) {
    // On the disk before it takes FILE's name: a crash just after must not leave FILE empty.
    bool closed = true;
    int failure = 0;
    if (keep && !r.temporary.empty() && !sync_to_disk(r.stream)) {
        closed = false;
        failure = errno;
    }
    if (std::fclose(r.stream) != 0 && closed) {
        closed = false;
        failure = errno;
    }
    r.stream = nullptr;
    if (r.temporary.empty()) {
        errno = failure;
        return closed ? REPLACE_OK : REPLACE_FAILED;
    }
    bool in_place = false;
    if (closed && keep) {
        if (rename_over(r.temporary.c_str(), r.path.c_str())) {
            r.temporary.clear();
            return REPLACE_OK;
        }
        failure = errno;
        in_place = rename_means_in_place(failure);
    }
    discard_temporary(r);
    errno = failure;
    if (in_place) return REPLACE_IN_PLACE;
    return closed && !keep ? REPLACE_OK : REPLACE_FAILED;
}
