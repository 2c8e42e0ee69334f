#include "core/text_file.h"

#include <filesystem>
#include <system_error>

OwnedFile text_file_open(const char* path, const char* mode) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) return nullptr;
    return OwnedFile{std::fopen(path, mode)};
}
