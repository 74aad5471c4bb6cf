// Replacing a file only by a complete new one, over the system's own file calls.
#include "record/file_replace.h"

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

// Attempts at a free name for the new file before giving up.
constexpr int MAX_NAMES = 100;

}  // namespace

bool open_replacement(const char* path, file_replacement& r) {
    r = file_replacement();
    r.path = path;
    if (!is_regular_or_absent(path)) {
        r.stream = std::fopen(path, "w");
        return r.stream != nullptr;
    }
    for (int n = 0; n < MAX_NAMES; ++n) {
        r.temporary = r.path + ".new-" + std::to_string(process_id()) + "-" + std::to_string(n);
        r.stream = create_exclusive(r.temporary.c_str());
        if (r.stream != nullptr) return true;
        if (errno != EEXIST) break;
    }
    r.temporary.clear();
    return false;
}

bool finish_replacement(file_replacement& r, bool keep) {
    const bool closed = std::fclose(r.stream) == 0;
    r.stream = nullptr;
    if (r.temporary.empty()) return closed;
    if (closed && keep && rename_over(r.temporary.c_str(), r.path.c_str())) return true;
    const int failure = errno;
    std::remove(r.temporary.c_str());
    errno = failure;
    return closed && !keep;
}
