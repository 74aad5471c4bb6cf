// Who holds the lock of a device another run of the program waits for, from the kernel's
// table of file locks (/proc/locks), as the note before the wait names it.
#pragma once
#include <sys/types.h>

#include <string>

// The process holding a flock on the file (device, inode): the first granted FLOCK line of
// /proc/locks text whose "MAJOR:MINOR:INODE" (hexadecimal, hexadecimal, decimal) is the
// file's; -1 when no line tells.
pid_t flock_holder(const std::string& locks, unsigned major, unsigned minor, unsigned long inode);

// "process PID (NAME) holds its lock", with ", this run's parent," after the name when it is
// and without the name when `name` is empty; "another process holds its lock" for PID -1.
// The name is escaped: another process chooses it.
std::string holder_text(pid_t pid, const std::string& name, bool parent);
