/*
 * Opens a file into the caller's guard after ruling out directories.
 */
#include "core/text_file.h"

#include <filesystem>
#include <new>
#include <system_error>

Result text_file_open(const char* path, const char* mode, OwnedFile* out) {
    if (path == nullptr || mode == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    // Closes any file still held; later failures leave out empty.
    out->reset();
    std::error_code error;
    try {
        // A missing path gives false without throwing, so fopen may still create it.
        if (std::filesystem::is_directory(path, error)) return RES_SIMULATION_FILE_OPEN_FAILED;
    } catch (const std::bad_alloc&) {  // the path object could not be made
        return RES_OUT_OF_MEMORY;
    }
    out->reset(std::fopen(path, mode));
    return *out ? RES_SUCCESS : RES_SIMULATION_FILE_OPEN_FAILED;
}
