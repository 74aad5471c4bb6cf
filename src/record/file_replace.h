// Replacing a file only by a complete new one: the new content is written to a file of its
// own beside the old one, which takes the old one's name at the end. One implementation per
// system.
#pragma once
#include <cstdio>
#include <string>

struct file_replacement {
    std::FILE* stream = nullptr;
    std::string path;       // the file to replace
    std::string temporary;  // where the stream writes; empty when it writes `path` itself
};

// Opens the stream that will replace `path`. A path that names something other than a
// regular file (a terminal, a pipe, /dev/null) is written in place: renaming a file over a
// device would replace the device. False, with errno set, when nothing could be opened.
bool open_replacement(const char* path, file_replacement& r);

// Closes the stream; when `keep`, puts the new file in the old one's place, else removes it.
// False, with errno set, when the close or the rename failed (the old file is then intact).
bool finish_replacement(file_replacement& r, bool keep);

// What each system provides (file_replace_posix.cpp, file_replace_win32.cpp).
bool is_regular_or_absent(const char* path);
long process_id();
// A new file that did not exist, for writing; null with errno set (EEXIST: it existed).
std::FILE* create_exclusive(const char* path);
// Moves `from` over `to`, replacing it; false with errno set.
bool rename_over(const char* from, const char* to);
