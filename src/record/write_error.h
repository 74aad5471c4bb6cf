// The exit status of a run whose output could not be written: a full disk, a closed
// descriptor, a pipe whose reader has gone (sysexits.h's EX_IOERR).
#pragma once

constexpr int EXIT_WRITE_ERROR = 74;
