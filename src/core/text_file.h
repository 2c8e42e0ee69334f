// Opening the text files the program reads and writes, closed by a guard on every path.
#pragma once

#include <cstdio>
#include <memory>

struct FileCloser {
    void operator()(std::FILE* file) const { (void)std::fclose(file); }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

// fopen with the given mode, or null when it fails. A directory counts as a file that cannot be
// opened: some systems open it, and its reads would then look like an empty file.
OwnedFile text_file_open(const char* path, const char* mode);
