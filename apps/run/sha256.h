// SHA-256 digests of the input files, for the provenance in a run's summary; the hashing
// itself is OpenSSL's.
#pragma once

#include <array>
#include <cstddef>
#include <string>

// 64 lower-case hex digits and a terminating zero.
using Sha256Hex = std::array<char, 65>;

// The digest of size bytes at data. False only when the hashing library fails.
bool sha256_bytes(const void* data, std::size_t size, Sha256Hex* out);
// The digest of a whole file, read as bytes. False with errno's text in *error when the file
// cannot be read.
bool sha256_file(const char* path, Sha256Hex* out, std::string* error);
