// The exit statuses of both programs, named once.
// The ring-0 library's codes are its interface's (hw/ioperm_exports.h), those of the binding
// and the start the binding's (ring0/start_codes.h).
#pragma once

// pyxite's exit statuses (a negative one reaches the shell as 256 plus it).
constexpr int EXIT_DONE = 0;   // the report ran, a command was carried out, or nothing chosen
constexpr int EXIT_USAGE = 1;  // the usage text was printed
constexpr int EXIT_RING0_FAILED = -1;       // the ring-0 start failed; its message says why
constexpr int EXIT_TOO_FEW_ARGUMENTS = -2;  // "wrmsr:" with fewer than two values, "rdmsr:"
                                            // without an index
constexpr int EXIT_NO_CPUID = -3;           // the processor has no CPUID instruction
// An MSR command whose read or write failed, or that was refused because the process could
// not be pinned: msr-tools' "cannot read/write MSR".
constexpr int EXIT_MSR_FAILED = 4;
// Output that could not be written: a full disk, a closed descriptor, a pipe whose reader
// has gone (sysexits.h's EX_IOERR). Both programs.
constexpr int EXIT_WRITE_ERROR = 74;

// pyxite-replay's own: a usage error, a missing or malformed machine file, or a recording
// that cannot be written, pinned or completed.
constexpr int EXIT_BAD_MACHINE = 2;
// pyxite-replay --rdmsr: every CPU was read, and they hold different values (as cmp's 1
// for files that differ); a CPU that could not be read is EXIT_MSR_FAILED.
constexpr int EXIT_MSRS_DIFFER = 1;
// pyxite-replay --compare: the machines differ (cmp's 1); --level=vN: a machine does not meet
// the level.
constexpr int EXIT_DIFFERENT = 1;
