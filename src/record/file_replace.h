// Writing a recording into the file the user named, as that file was: through its symlinks
// to the file they lead to, keeping its mode, owner, group and other hard links. Where a new
// file can stand for the old one, the new content is written to a file of its own beside the
// old one, which takes the old one's name at the end; anything else is written in place. One
// implementation of the system's part per system.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

// What opening (or checking, or finishing) the file came to.
enum replace_status : int8_t {
    REPLACE_OK = 0,
    REPLACE_FAILED = -1,          // errno says why
    REPLACE_PROTECTED_LINK = -2,  // a symlink owned by another user in a sticky directory
    REPLACE_PROTECTED_FILE = -3,  // a file owned by another user in a sticky directory
    REPLACE_CHANGED = -4,         // another file took FILE's name after it was checked
    REPLACE_IN_PLACE = -5,        // the new file cannot take FILE's name: write FILE in place
};

// Where FILE's content goes, and how.
struct replace_target {
    std::string path;      // the file to write or replace
    bool beside = false;   // a new file beside it is renamed over it; else written in place
    bool exists = false;   // FILE exists; `device` and `inode` are the file it was
    bool regular = false;  // a regular file, truncated where written in place
    bool follow = false;   // opened through the name given, links and all (a device, FIFO or
                           // terminal, or a file no name leads to); else `path` itself
    uint32_t mode = 0;     // permission bits of the old file
    int64_t owner = -1;    // its user and group
    int64_t group = -1;
    uint64_t device = 0;
    uint64_t inode = 0;
};

struct file_replacement {
    std::FILE* stream = nullptr;
    std::string path;       // the file written: FILE, or where its symlinks lead
    std::string temporary;  // where the stream writes; empty when it writes `path` itself
    std::string stranded;   // a temporary file that could not be removed, and why
    int stranded_error = 0;
};

// Before anything is recorded: whether FILE (or, where it does not exist yet, its directory)
// can be written, so that a mistyped path is told at once. A replace_status.
int check_replacement(const char* path);

// Opens the stream that will replace FILE; with `in_place`, one that writes FILE itself.
// A replace_status.
int open_replacement(const char* path, bool in_place, file_replacement& r);

// Closes the stream; when `keep`, puts the new file in the old one's place, else removes it.
// REPLACE_FAILED, with errno set, when the close or the rename failed (the old file is then
// intact); REPLACE_IN_PLACE when the rename cannot be made to work here (FILE is a mount
// point, or the directory takes no rename), the new file removed.
int finish_replacement(file_replacement& r, bool keep);

// While one lives, a write beyond the process's file size limit fails with EFBIG instead of
// ending the process (SIGXFSZ), so that a failed recording is told and cleaned up.
class size_limit_as_error {
public:
    size_limit_as_error();
    ~size_limit_as_error();
    size_limit_as_error(const size_limit_as_error&) = delete;
    size_limit_as_error& operator=(const size_limit_as_error&) = delete;

private:
    bool restore_ = false;
};

// What each system provides (file_replace_posix.cpp, file_replace_win32.cpp).
// Follows FILE's symlinks and says where and how to write. A replace_status.
int find_target(const char* path, replace_target& t);
// Whether a file that exists (or the directory that would hold one) may be written.
bool can_write(const replace_target& t);
// A few random characters for a temporary name no one can guess.
std::string random_suffix();
// A new file `r.temporary` that did not exist, for writing, with the old file's mode, owner
// and group where `t.exists`; null with errno set (EEXIST: the name was taken). The file is
// removed by the signals that end the process until finish_replacement has dealt with it.
std::FILE* create_exclusive(file_replacement& r, const replace_target& t);
// Whether a temporary file that could not be created means writing in place instead: the
// directory does not take new files, or the name grows too long for it.
bool means_in_place(int error);
// Opens FILE (`given`, as `t` found it) to be written in place: an existing one only if it
// is still the file `t` saw. A replace_status.
int open_in_place(const char* given, const replace_target& t, std::FILE*& stream);
// Flushes the stream and puts what it wrote on the disk; false with errno set.
bool sync_to_disk(std::FILE* stream);
// Moves the temporary file `from` over `to`, replacing it; false with errno set.
bool rename_over(const char* from, const char* to);
// Whether a rename that failed so means writing in place: the target is a mount point, or
// on another file system, or the directory lets no file be renamed over.
bool rename_means_in_place(int error);
// Removes the temporary file; false with errno set.
bool remove_temporary(const char* path);
