// MemoryStream: a stdio stream into a growing buffer, for the writers that take a FILE*, so
// that their bytes can be had without a file.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

class MemoryStream {
public:
    // file() is null when the stream could not be made (no memory).
    MemoryStream() : file_{open_memstream(&data_, &size_)} {}
    ~MemoryStream() {
        if (file_ != nullptr) std::fclose(file_);
        std::free(data_);
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    std::FILE* file() const { return file_; }
    // Closes the stream and gives what was written; false when the stream could not be made
    // or a write failed, which for a memory stream means memory ran out.
    bool finish(std::string* out) {
        if (file_ == nullptr) return false;
        const bool written = std::ferror(file_) == 0;
        const bool closed = std::fclose(std::exchange(file_, nullptr)) == 0;
        out->assign(data_ != nullptr ? data_ : "", size_);
        return written && closed;
    }
    // The same for callers that throw: std::bad_alloc when it fails.
    std::string take() {
        std::string out;
        if (!finish(&out)) throw std::bad_alloc();
        return out;
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_ = nullptr;
};
