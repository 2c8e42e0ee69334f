// MemoryStream: a stdio stream into memory, for the writers that take a FILE*, so that their
// bytes reach Python without a file.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

class MemoryStream {
public:
    MemoryStream() : file_(open_memstream(&data_, &size_)) {
        if (file_ == nullptr) throw std::bad_alloc();
    }
    ~MemoryStream() {
        if (file_ != nullptr) std::fclose(file_);
        std::free(data_);
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    std::FILE* file() const { return file_; }
    // Closes the stream and gives what was written; a memory stream fails only for memory.
    std::string take() {
        const bool failed = std::fclose(file_) != 0;
        file_ = nullptr;
        if (failed) throw std::bad_alloc();
        return data_ == nullptr ? std::string() : std::string(data_, size_);
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_ = nullptr;
};
