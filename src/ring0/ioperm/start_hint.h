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

// Writes "PROGRAM: hint: TEXT" on standard error when the process exits (or ioperm_exit is
// called), after what the program printed on standard output: the program's own message of
// the failed start, which the hint explains, comes first.
void print_hint_at_exit(const std::string& text);

// Writes the hints not yet written, now (ioperm_exit does, as the process's exit would).
void print_pending_hints();

// Writes "PROGRAM: TEXT" on standard error now.
void print_note(const std::string& text);
