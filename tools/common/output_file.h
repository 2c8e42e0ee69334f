// OutputFile: a result file written under a temporary name beside its final name and renamed
// into place only once it is complete, so that a file under its final name is always whole.
// A name that stands for something other than a regular file (/dev/stdout, a pipe, a device)
// is written directly: renaming over it would replace it.
#pragma once

#include <cstdio>
#include <string>

struct OutputFile {
    std::string path;       // the final name
    std::string temp_path;  // empty once committed or discarded, and when written directly
    std::FILE* file = nullptr;

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // a file that was not committed is discarded
};

// Creates the temporary file (path + ".tmp." and six characters) with the permissions a new
// file gets; beside the file a symbolic link leads to, so that the link stays. Opens path
// itself when it exists and is no regular file. False with errno's text in *error when the
// file cannot be made or opened, or when path names a directory.
bool output_file_open(OutputFile* output, const char* path, std::string* error);
// Flushes and closes the file. False with the reason in *error when a write or the close
// failed; the temporary file is then removed.
bool output_file_close(OutputFile* output, std::string* error);
// Renames the closed file to its final name (nothing to do for a file written directly).
// False with the reason in *error when the rename failed; the temporary file is then removed.
bool output_file_publish(OutputFile* output, std::string* error);
// output_file_close, then output_file_publish.
bool output_file_commit(OutputFile* output, std::string* error);
// Closes and removes the temporary file; nothing happens when there is none.
void output_file_discard(OutputFile* output);
