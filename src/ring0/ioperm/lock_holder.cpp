// Who holds a device's lock. A line of /proc/locks reads
//   "1: FLOCK  ADVISORY  WRITE 1234 00:05:1051 0 EOF"
// and a process waiting for that lock adds "1: -> FLOCK  ADVISORY  WRITE 5678 00:05:1051 0 EOF".
#include "ring0/ioperm/lock_holder.h"

#include <sstream>

#include "state/escaped_text.h"

namespace {

// "MAJOR:MINOR:INODE" of a line, parsed; false where it is something else.
bool parse_file_id(const std::string& id, unsigned long& major, unsigned long& minor,
                   unsigned long& inode) {
    std::istringstream in(id);
    char colon1 = 0;
    char colon2 = 0;
    in >> std::hex >> major >> colon1 >> minor >> colon2 >> std::dec >> inode;
    return !in.fail() && colon1 == ':' && colon2 == ':' && in.peek() == EOF;
}

}  // namespace

pid_t flock_holder(const std::string& locks, unsigned major, unsigned minor, unsigned long inode) {
    std::istringstream lines(locks);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string number, kind, advisory, access, id;
        long pid = -1;
        fields >> number >> kind;
        if (kind != "FLOCK") continue;  // a waiter ("->"), or a POSIX or OFD lock
        fields >> advisory >> access >> pid >> id;
        unsigned long line_major = 0, line_minor = 0, line_inode = 0;
        if (fields.fail() || pid <= 0 || !parse_file_id(id, line_major, line_minor, line_inode))
            continue;
        if (line_major == major && line_minor == minor && line_inode == inode)
            return static_cast<pid_t>(pid);
    }
    return -1;
}

std::string holder_text(pid_t pid, const std::string& name, bool parent) {
    if (pid < 0) return "another process holds its lock";
    std::string text = "process " + std::to_string(pid);
    if (!name.empty()) text += " (" + escaped_text(name) + ")";
    if (parent) text += ", this run's parent,";
    return text + " holds its lock";
}
