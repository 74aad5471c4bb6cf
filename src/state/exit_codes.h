// The exit statuses of both programs and the return codes of the ring-0 start and the
// thermal line, named once.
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
// pyxite-replay --compare: the machines differ (cmp's 1); --level=vN: a machine does not meet
// the level.
constexpr int EXIT_DIFFERENT = 1;

// bind_ring0_library: the library cannot be loaded, or the first export not found, at its
// position p in the export list, gives BIND_MISSING_EXPORT - p (-2 .. -15).
constexpr int BIND_LOAD_FAILED = -1;
constexpr int BIND_MISSING_EXPORT = -2;
// The library's ioperm_init fails with -1 .. -11, each with its message; the start returns
// such a code less START_INIT_OFFSET, any other failing code as START_UNKNOWN_INIT_FAILURE,
// and START_IOPL_FAILED when iopl(3) is refused.
constexpr int IOPERM_INIT_FIRST_FAILURE = -1;
constexpr int IOPERM_INIT_LAST_FAILURE = -11;
constexpr int START_INIT_OFFSET = 256;
constexpr int START_UNKNOWN_INIT_FAILURE = -256;
constexpr int START_IOPL_FAILED = 1;

// print_thermal_report: the line printed, or nothing for want of leaf 6 or of its sensor.
constexpr int THERMAL_PRINTED = 0;
constexpr int THERMAL_NO_SENSOR_LEAF = -1;
constexpr int THERMAL_NO_SENSOR = -2;
