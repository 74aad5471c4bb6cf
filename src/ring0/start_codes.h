// The return codes of the ring-0 library's binding and start (ring0.h): which stage failed.
#pragma once

// bind_ring0_library: the library cannot be loaded, or the first export not found, at its
// position p in the export list, gives BIND_MISSING_EXPORT - p (-2 .. -15).
constexpr int BIND_LOAD_FAILED = -1;
constexpr int BIND_MISSING_EXPORT = -2;
// start_ring0_access: a failure of the library's ioperm_init in IOPERM_INIT_LAST_FAILURE ..
// IOPERM_INIT_FIRST_FAILURE (hw/ioperm_exports.h) less START_INIT_OFFSET, any other failing
// code as START_UNKNOWN_INIT_FAILURE, and START_IOPL_FAILED when iopl(3) is refused.
constexpr int START_INIT_OFFSET = 256;
constexpr int START_UNKNOWN_INIT_FAILURE = -256;
constexpr int START_IOPL_FAILED = 1;
