// OutputFile: a result file written under a temporary name beside its final name and renamed
// into place only once it is complete, so that a file under its final name is always whole.
#pragma once

#include <cstdio>
#include <string>

struct OutputFile {
    std::string path;       // the final name
    std::string temp_path;  // empty once committed or discarded
    std::FILE* file = nullptr;

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // a file that was not committed is discarded
};

// Creates the temporary file (path + ".tmp." and six characters) with the permissions a new
// file gets. False with errno's text in *error when it cannot be made, or when path names a
// directory.
bool output_file_open(OutputFile* output, const char* path, std::string* error);
// Flushes, closes and renames the file to its final name. False with the reason in *error
// when a write, the close or the rename failed; the temporary file is then removed.
bool output_file_commit(OutputFile* output, std::string* error);
// Closes and removes the temporary file; nothing happens when there is none.
void output_file_discard(OutputFile* output);
