#include "output_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "signals_blocked.h"

namespace {

// Large writes: an events file can take many millions of lines.
constexpr std::size_t WRITE_BUFFER_BYTES = 1 << 16;

// mkstemp makes the file readable by its owner alone; a result file gets what fopen would give.
mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

// The file systems through which the kernel shows itself: a file there is no place for
// results, and no file can be made beside one.
struct KernelFileSystem {
    std::uint32_t magic;  // statfs's f_type, a 32-bit number in whatever type holds it
    const char* name;
};
constexpr std::array<KernelFileSystem, 12> KERNEL_FILE_SYSTEMS = {{
    {PROC_SUPER_MAGIC, "proc"},
    {SYSFS_MAGIC, "sysfs"},
    {CGROUP_SUPER_MAGIC, "cgroup"},
    {CGROUP2_SUPER_MAGIC, "cgroup2"},
    {DEBUGFS_MAGIC, "debugfs"},
    {TRACEFS_MAGIC, "tracefs"},
    {SECURITYFS_MAGIC, "securityfs"},
    {BPF_FS_MAGIC, "bpf"},
    {EFIVARFS_MAGIC, "efivarfs"},
    {PSTOREFS_MAGIC, "pstore"},
    {SELINUX_MAGIC, "selinuxfs"},
    {DEVPTS_SUPER_MAGIC, "devpts"},
}};

// Why no temporary file could be made for path: errno's text, unless the folder exists, in
// which case the text says that the folder is the trouble (an existing file there would
// otherwise read as missing, as /proc/version does).
std::string create_failure_text(const std::string& path, int failure) {
    const std::filesystem::path folder_path = std::filesystem::path(path).parent_path();
    const std::string folder = folder_path.empty() ? std::string(".") : folder_path.string();
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return std::strerror(failure);
    }
    struct statfs system {};
    if (statfs(folder.c_str(), &system) == 0) {
        for (const KernelFileSystem& kernel : KERNEL_FILE_SYSTEMS) {
            if (static_cast<std::uint32_t>(system.f_type) == kernel.magic) {
                return "'" + folder + "' is part of the kernel's " + kernel.name +
                       " file system, where no result file can be written";
            }
        }
    }
    return "no file can be made beside it in '" + folder + "': " + std::strerror(failure);
}

// mkstemp on output->temp_path; the shared name, when there is one, holds the name from the
// moment the file exists, as no signal can come in between.
int make_temporary(OutputFile* output) {
    OutputFileName* shared = output->shared_name;
    if (shared == nullptr) return mkstemp(output->temp_path.data());
    if (output->temp_path.size() >= shared->text.size()) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const SignalsBlocked blocked;
    const int descriptor = mkstemp(output->temp_path.data());
    if (descriptor >= 0) {
        std::memcpy(shared->text.data(), output->temp_path.c_str(), output->temp_path.size() + 1);
        shared->set = 1;
    }
    return descriptor;
}

// Once the temporary file is gone (renamed or removed): a handler that still unlinks the
// name in between finds nothing under it.
void forget_temporary(OutputFile* output) {
    output->temp_path.clear();
    if (output->shared_name != nullptr) output->shared_name->set = 0;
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
    const int descriptor = make_temporary(output);
    if (descriptor < 0) {
        const int failure = errno;
        output->temp_path.clear();
        *error = create_failure_text(output->path, failure);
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
    forget_temporary(output);
    return true;
}

bool output_file_commit(OutputFile* output, std::string* error) {
    return output_file_close(output, error) && output_file_publish(output, error);
}

void output_file_discard(OutputFile* output) {
    if (output->file != nullptr) {
        __fpurge(output->file);
        (void)std::fclose(output->file);
        output->file = nullptr;
    }
    if (!output->temp_path.empty()) {
        (void)std::remove(output->temp_path.c_str());
        forget_temporary(output);
    }
}

void output_file_share_name(OutputFile* output, OutputFileName* name) {
    output->shared_name = name;
}
