// Joining a symlink's target to the link's directory, as text only.
#include "record/link_target.h"

#include <string>

namespace {

// Appends the components of `path` to `out`, each after one slash, leaving out empty and "."
// components.
void append_components(const std::string& path, std::string& out) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string component = path.substr(start, end - start);
        if (!component.empty() && component != ".") {
            if (!out.empty() && out.back() != '/') out += '/';
            out += component;
        }
        start = end + 1;
    }
}

// Whether the text asks of its last component to be a directory: a trailing slash or ".".
bool names_directory(const std::string& path) {
    if (path.empty()) return false;
    if (path.back() == '/' || path == ".") return true;
    return path.size() >= 2 && path.compare(path.size() - 2, 2, "/.") == 0;
}

}  // namespace

std::string joined_link_target(const std::string& link, const std::string& target) {
    std::string joined;
    if (!target.empty() && target[0] == '/') {
        joined = "/";
    } else {
        const size_t slash = link.rfind('/');
        if (slash != std::string::npos) {
            if (link[0] == '/') joined = "/";
            append_components(link.substr(0, slash), joined);
        }
    }
    append_components(target, joined);
    if (joined.empty()) return ".";
    if (names_directory(target) && joined.back() != '/') joined += '/';
    return joined;
}
