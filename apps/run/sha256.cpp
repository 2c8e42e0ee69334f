/*
 * Turns bytes in memory or a whole file into a SHA-256 digest in hex. Both public functions hand
 * digest_chunks a lambda that fills its buffer, and the loop ends when the lambda gives 0 bytes.
 * As 0 can mean a read error as well as the end, sha256_file notes the error on the side and looks
 * at it afterwards.
 */
#include "sha256.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/text_file.h"

namespace {

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

constexpr std::size_t READ_CHUNK_BYTES = 1 << 16;

void to_hex(const unsigned char* digest, unsigned int length, Sha256Hex* out) {
    constexpr const char* DIGITS = "0123456789abcdef";
    out->fill('\0');
    // 32 bytes fill places 0 to 63, and the zero at 64 is left from the fill; the second bound
    // keeps a longer digest inside out. The byte 0xA7 becomes 'a', then '7'.
    for (unsigned int i = 0; i < length && 2 * i + 1 < out->size(); ++i) {
        (*out)[2 * i] = DIGITS[digest[i] >> 4];
        (*out)[2 * i + 1] = DIGITS[digest[i] & 0x0F];
    }
}

// Feeds chunks from next(buffer, capacity) until it gives 0 bytes.
template <class Next>
bool digest_chunks(Next next, Sha256Hex* out) {
    DigestContext context{EVP_MD_CTX_new()};
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return false;
    std::vector<unsigned char> buffer(READ_CHUNK_BYTES);
    for (;;) {
        const std::size_t got = next(buffer.data(), buffer.size());
        if (got == 0) break;
        if (EVP_DigestUpdate(context.get(), buffer.data(), got) != 1) return false;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != 32) {
        return false;
    }
    to_hex(digest.data(), length, out);
    return true;
}

}  // namespace

bool sha256_bytes(const void* data, std::size_t size, Sha256Hex* out) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t offset = 0;
    return digest_chunks(
        [&](unsigned char* buffer, std::size_t capacity) {
            const std::size_t take = size - offset < capacity ? size - offset : capacity;
            // With size 0 the first call already gives 0 and data is not read, so it may then be
            // null. 100000 bytes come as 65536, 34464 and 0.
            if (take > 0) std::memcpy(buffer, bytes + offset, take);
            offset += take;
            return take;
        },
        out);
}

bool sha256_file(const char* path, Sha256Hex* out, std::string* error) {
    // Cleared so that a value left by an earlier call is not reported as the cause: errno still 0
    // after a refusal is taken to mean a directory.
    errno = 0;
    OwnedFile file;
    if (const Result opened = text_file_open(path, "rb", &file); opened != RES_SUCCESS) {
        // A directory is refused unopened.
        const int cause = opened == RES_OUT_OF_MEMORY ? ENOMEM : errno != 0 ? errno : EISDIR;
        *error = std::strerror(cause);
        return false;
    }
    bool read_failed = false;
    const bool hashed = digest_chunks(
        [&](unsigned char* buffer, std::size_t capacity) {
            const std::size_t got = std::fread(buffer, 1, capacity, file.get());
            if (got == 0 && std::ferror(file.get()) != 0) read_failed = true;
            return got;
        },
        out);
    // Looked at before hashed: a read error ends the loop just as the end of the file does, so out
    // already holds a digest of the part that was read.
    if (read_failed) {
        *error = std::strerror(EIO);
        return false;
    }
    if (!hashed) *error = "the hashing library failed";
    return hashed;
}
