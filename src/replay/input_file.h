// How the reader opens a file of its input: read-only and byte for byte (Windows's C library
// would otherwise turn CR LF line ends into LF), and not left open in a program it starts.
#pragma once
#include <fcntl.h>

#ifdef _WIN32
inline constexpr int INPUT_OPEN_FLAGS = O_RDONLY | O_BINARY;
#else
inline constexpr int INPUT_OPEN_FLAGS = O_RDONLY | O_CLOEXEC;
#endif
