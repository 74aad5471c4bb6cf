// Writing a recording into the file the user named, as that file was: through its symlinks
// to the file they lead to, keeping its mode, owner, group and other hard links. Where a new
// file can stand for the old one, the new content is written to a file of its own beside the
// old one, which takes the old one's name at the end; anything else is written in place. One
// implementation of the system's part per system.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

// What opening (or checking) the file came to.
enum replace_status : int8_t {
    REPLACE_OK = 0,
    REPLACE_FAILED = -1,          // errno says why
    REPLACE_PROTECTED_LINK = -2,  // a symlink owned by another user in a sticky directory
};

struct file_replacement {
    std::FILE* stream = nullptr;
    std::string path;       // the file written: FILE, or where its symlinks lead
    std::string temporary;  // where the stream writes; empty when it writes `path` itself
};

// Where FILE's content goes, and how.
struct replace_target {
    std::string path;     // the file to write or replace
    bool beside = false;  // a new file beside it is renamed over it; else written in place
    bool exists = false;  // a new file takes over the old one's mode, owner and group
    uint32_t mode = 0;    // permission bits of the old file
    int64_t owner = -1;   // its user and group
    int64_t group = -1;
};

// Before anything is recorded: whether FILE (or, where it does not exist yet, its directory)
// can be written, so that a mistyped path is told at once. A replace_status.
int check_replacement(const char* path);

// Opens the stream that will replace FILE. A replace_status.
int open_replacement(const char* path, file_replacement& r);

// Closes the stream; when `keep`, puts the new file in the old one's place, else removes it.
// False, with errno set, when the close or the rename failed (the old file is then intact).
bool finish_replacement(file_replacement& r, bool keep);

// What each system provides (file_replace_posix.cpp, file_replace_win32.cpp).
// Follows FILE's symlinks and says where and how to write. A replace_status.
int find_target(const char* path, replace_target& t);
// Whether a file that exists (or the directory that would hold one) may be written.
bool can_write(const replace_target& t);
// A few random characters for a temporary name no one can guess.
std::string random_suffix();
// A new file that did not exist, for writing, with the old file's mode, owner and group
// where `t.exists`; null with errno set (EEXIST: the name was taken). The file is removed by
// the signals that end the process until finish_replacement has dealt with it.
std::FILE* create_exclusive(const char* path, const replace_target& t);
// Whether a temporary file that could not be created means writing in place instead: the
// directory does not take new files, or the name grows too long for it.
bool means_in_place(int error);
// Moves the temporary file `from` over `to`, replacing it; false with errno set.
bool rename_over(const char* from, const char* to);
// Removes the temporary file.
void remove_temporary(const char* path);
