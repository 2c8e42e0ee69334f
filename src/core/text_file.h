// Opening the text files the program reads and writes, closed by a guard on every path.
#pragma once

#include <cstdio>
#include <memory>

#include "core/result.h"

struct FileCloser {
    void operator()(std::FILE* file) const { (void)std::fclose(file); }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

// fopen with the given mode into out, or RES_SIMULATION_FILE_OPEN_FAILED when it fails. A
// directory counts as a file that cannot be opened: some systems open it, and its reads would
// then look like an empty file. RES_OUT_OF_MEMORY when the directory test finds no memory for
// the path.
Result text_file_open(const char* path, const char* mode, OwnedFile* out);
