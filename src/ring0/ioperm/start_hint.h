// The line a failed start of the library adds on standard error: what it saw and how to fix
// it. The program's own message on standard output keeps the Windows build's wording, which
// names neither the msr driver nor root.
#pragma once
#include <string>

// For the errno of opening CPU 0's msr device, whose path is `device`.
std::string msr_open_hint(const std::string& device, int open_errno);

// For port I/O refused: the errno of opening /dev/port, that of the iopl system call, and the
// content of /sys/kernel/security/lockdown ("" where there is none).
std::string port_hint(int port_errno, int iopl_errno, const std::string& lockdown);

// Writes "PROGRAM: hint: TEXT" on standard error.
void print_hint(const std::string& text);
