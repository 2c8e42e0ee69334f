#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Large writes: an events file can take many millions of lines.
constexpr std::size_t WRITE_BUFFER_BYTES = 1 << 16;

// mkstemp makes the file readable by its owner alone; a result file gets what fopen would give.
mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

OutputFile::~OutputFile() { output_file_discard(this); }

bool output_file_open(OutputFile* output, const char* path, std::string* error) {
    output_file_discard(output);
    output->path = path;
    struct stat status {};
    if (stat(path, &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            *error = std::strerror(EISDIR);
            return false;
        }
        if (!S_ISREG(status.st_mode)) {
            output->file = std::fopen(path, "w");
            if (output->file == nullptr) {
                *error = std::strerror(errno);
                return false;
            }
            return true;
        }
        std::error_code ignored;
        const std::filesystem::path target = std::filesystem::canonical(path, ignored);
        if (!ignored) output->path = target.string();  // through any symbolic link
    }
    // The name is made before the file, in the string that keeps it: once the file exists,
    // nothing may fail before the name is kept for the discard.
    output->temp_path = output->path + ".tmp.XXXXXX";
    const int descriptor = mkstemp(output->temp_path.data());
    if (descriptor < 0) {
        *error = std::strerror(errno);
        output->temp_path.clear();
        return false;
    }
    (void)fchmod(descriptor, new_file_mode());
    output->file = fdopen(descriptor, "w");
    if (output->file == nullptr) {
        *error = std::strerror(errno);
        (void)close(descriptor);
        output_file_discard(output);
        return false;
    }
    (void)std::setvbuf(output->file, nullptr, _IOFBF, WRITE_BUFFER_BYTES);
    return true;
}

bool output_file_close(OutputFile* output, std::string* error) {
    if (output->file == nullptr) {
        *error = "the file is not open";
        return false;
    }
    // An earlier write failure leaves no errno worth showing; EIO says what happened.
    int failure = 0;
    if (std::ferror(output->file) != 0) {
        failure = EIO;
    } else if (std::fflush(output->file) != 0) {
        failure = errno;
    }
    if (std::fclose(output->file) != 0 && failure == 0) failure = errno;
    output->file = nullptr;
    if (failure != 0) {
        *error = std::strerror(failure);
        output_file_discard(output);
        return false;
    }
    return true;
}

bool output_file_publish(OutputFile* output, std::string* error) {
    if (output->file != nullptr) {
        *error = "the file is still open";
        return false;
    }
    if (output->temp_path.empty()) return true;  // written directly
    if (std::rename(output->temp_path.c_str(), output->path.c_str()) != 0) {
        *error = std::strerror(errno);
        output_file_discard(output);
        return false;
    }
    output->temp_path.clear();
    return true;
}

bool output_file_commit(OutputFile* output, std::string* error) {
    return output_file_close(output, error) && output_file_publish(output, error);
}

void output_file_discard(OutputFile* output) {
    if (output->file != nullptr) {
        (void)std::fclose(output->file);
        output->file = nullptr;
    }
    if (!output->temp_path.empty()) {
        (void)std::remove(output->temp_path.c_str());
        output->temp_path.clear();
    }
}
