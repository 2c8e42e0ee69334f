// OutputFile: a result file written under a temporary name beside its final name and renamed
// into place only once it is complete, so that a file under its final name is always whole.
// A name that stands for something other than a regular file (/dev/stdout, a pipe, a device)
// is written directly: renaming over it would replace it.
#pragma once

#include <array>
#include <csignal>
#include <cstdio>
#include <string>

// Room for any name the system takes (PATH_MAX) and the temporary suffix.
inline constexpr std::size_t OUTPUT_FILE_NAME_BYTES = 4096 + 32;

// A copy of a temporary file's name in storage of its own, for a signal handler that must
// remove the file without allocating: the name is valid while `set` is non-zero.
struct OutputFileName {
    std::array<char, OUTPUT_FILE_NAME_BYTES> text{};
    volatile std::sig_atomic_t set = 0;
};

struct OutputFile {
    std::string path;       // the final name
    std::string temp_path;  // empty once committed or discarded, and when written directly
    std::FILE* file = nullptr;
    OutputFileName* shared_name = nullptr;  // see output_file_share_name; null: none

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // a file that was not committed is discarded
};

// Creates the temporary file (path + ".tmp." and six characters) with the permissions a new
// file gets; beside the file a symbolic link leads to, so that the link stays. Opens path
// itself when it exists and is no regular file. False with the reason in *error when the
// file cannot be made or opened (errno's text, or what keeps a file from being made in an
// existing folder, such as a kernel file system like /proc), or when path names a directory.
bool output_file_open(OutputFile* output, const char* path, std::string* error);
// Flushes and closes the file. False with the reason in *error when a write or the close
// failed; the temporary file is then removed.
bool output_file_close(OutputFile* output, std::string* error);
// Renames the closed file to its final name (nothing to do for a file written directly).
// False with the reason in *error when the rename failed; the temporary file is then removed.
bool output_file_publish(OutputFile* output, std::string* error);
// output_file_close, then output_file_publish.
bool output_file_commit(OutputFile* output, std::string* error);
// Closes and removes the temporary file, dropping what is still buffered (bytes of a file
// given up are not worth a write that may wait); nothing happens when there is none.
void output_file_discard(OutputFile* output);
// From the next output_file_open on, keeps a copy of the temporary file's name in *name
// (null: nowhere) for as long as the file exists: set with every signal blocked from just
// before the file is made, cleared only once it is renamed or removed. A handler may then
// unlink name->text whenever name->set is non-zero.
void output_file_share_name(OutputFile* output, OutputFileName* name);
