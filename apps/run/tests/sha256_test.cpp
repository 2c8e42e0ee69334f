/*
 * Tests the SHA-256 helpers: hashing bytes against known digests, hashing a file against the hash
 * of the same bytes, and the error text for paths that cannot be read.
 */
#include "sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

struct DigestCase {
    std::string text;
    const char* hex;
};

// The lengths are chosen for the padding: 56 bytes no longer leave room in a 64-byte block for the
// end mark and the 8-byte length, so a second block is needed. The million letters run through
// many blocks.
TEST(Sha256, GivesTheKnownDigests) {
    const DigestCase cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const DigestCase& c : cases) {
        SCOPED_TRACE(c.text.size());
        Sha256Hex hex{};
        ASSERT_TRUE(sha256_bytes(c.text.data(), c.text.size(), &hex));
        EXPECT_STREQ(c.hex, hex.data());
    }
}

// A file longer than one read chunk, with every byte value, hashes like the same bytes.
TEST(Sha256, HashesAFileAsItsBytes) {
    std::string bytes;
    // 7 is odd, so each full run of 256 bytes holds every value once; i / 256 shifts the next run,
    // so neighbouring runs differ and a chunk read twice or out of place can change the hash.
    for (int i = 0; i < 200001; ++i) bytes.push_back(static_cast<char>((i * 7 + i / 256) % 256));
    const std::filesystem::path path =
        std::filesystem::path(::testing::TempDir()) / "quillmarsh-run-sha256-test.bin";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, file);
    ASSERT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), file));
    // Closing writes out what is still buffered; hashing before it could miss the end of the file.
    ASSERT_EQ(0, std::fclose(file));

    Sha256Hex from_file{};
    Sha256Hex from_bytes{};
    std::string error;
    EXPECT_TRUE(sha256_file(path.c_str(), &from_file, &error)) << error;
    ASSERT_TRUE(sha256_bytes(bytes.data(), bytes.size(), &from_bytes));
    EXPECT_STREQ(from_bytes.data(), from_file.data());
    std::filesystem::remove(path);
}

TEST(Sha256, RefusesAFileThatCannotBeRead) {
    Sha256Hex hex{};
    std::string error;
    EXPECT_FALSE(sha256_file("/nonexistent/quillmarsh/file.txt", &hex, &error));
    EXPECT_EQ("No such file or directory", error);
    // Cleared so that the next comparison cannot pass on text left from the first call.
    error.clear();
    EXPECT_FALSE(sha256_file(::testing::TempDir().c_str(), &hex, &error));
    EXPECT_EQ("Is a directory", error);
}

}  // namespace
