// The token length limit: hostile files (binary data, devices without end, megabyte tokens)
// are refused after a bounded read instead of being held whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/token_reader.h"

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so fclose is not reached when opening
// the file failed.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

// Returns null if no temporary file can be made, so callers assert on it first. The rewind puts
// the reader at the first byte and is also needed to switch the stream from writing to reading.
OwnedFile file_with(const std::string& bytes) {
    OwnedFile file{std::tmpfile()};
    if (file) {
        std::fwrite(bytes.data(), 1, bytes.size(), file.get());
        std::rewind(file.get());
    }
    return file;
}

// Preset into outputs to show that a refused read leaves them unchanged.
constexpr std::int32_t UNTOUCHED = 12345;

struct LongTokenCase {
    const char* what;
    std::string token;
    TokenStatus as_int;
    TokenStatus as_real;
};

TEST(TokenReaderLimits, ATokenOfTheLimitIsReadWhole) {
    // Exactly TOKEN_MAX_LENGTH characters, with the only non-zero digit last: the value is 7 only
    // if nothing was cut off.
    const std::string token = std::string(TOKEN_MAX_LENGTH - 1, '0') + "7";
    OwnedFile file = file_with(token + " " + token + " 8");
    ASSERT_TRUE(file);
    TokenReader reader;
    token_reader_init(&reader, file.get());
    std::int32_t i = UNTOUCHED;
    ASSERT_EQ(TOKEN_OK, token_reader_read_int(&reader, &i));
    EXPECT_EQ(7, i);
    double d = 0.0;
    ASSERT_EQ(TOKEN_OK, token_reader_read_real(&reader, &d));
    EXPECT_EQ(7.0, d);
    ASSERT_EQ(TOKEN_OK, token_reader_read_int(&reader, &i));
    EXPECT_EQ(8, i);
}

TEST(TokenReaderLimits, ALongerTokenIsRefusedByWhatItBeginsWith) {
    const std::size_t over = TOKEN_MAX_LENGTH + 1;
    // In the exponent case the ones and the e fill the limit exactly, so the 5 falls outside and
    // the part held ends in a bare e.
    const LongTokenCase cases[] = {
        {"digits", std::string(over, '0') + "7", TOKEN_BAD_NUMBER, TOKEN_BAD_NUMBER},
        {"cut in the exponent", std::string(TOKEN_MAX_LENGTH - 1, '1') + "e5", TOKEN_BAD_NUMBER,
         TOKEN_BAD_NUMBER},
        {"a word", std::string(over, 'x'), TOKEN_NOT_NUMBER, TOKEN_NOT_NUMBER},
        {"digits then a word", "12" + std::string(over, 'x'), TOKEN_NOT_NUMBER,
         TOKEN_NOT_NUMBER},
        {"NUL bytes", std::string(over, '\0'), TOKEN_NOT_NUMBER, TOKEN_NOT_NUMBER},
    };
    for (const LongTokenCase& c : cases) {
        SCOPED_TRACE(c.what);
        OwnedFile file = file_with(c.token + " " + c.token);
        ASSERT_TRUE(file);
        TokenReader reader;
        token_reader_init(&reader, file.get());
        std::int32_t i = UNTOUCHED;
        EXPECT_EQ(c.as_int, token_reader_read_int(&reader, &i));
        EXPECT_EQ(UNTOUCHED, i);
        // The part held must stop at the limit, however long the token is.
        EXPECT_EQ(TOKEN_MAX_LENGTH, reader.token.size());
        // The refused read stopped partway through, so both the file position and the reader are
        // reset before the same token is read as a real.
        std::rewind(file.get());
        token_reader_init(&reader, file.get());
        double d = 0.5;
        EXPECT_EQ(c.as_real, token_reader_read_real(&reader, &d));
        EXPECT_EQ(0.5, d);
    }
}

// The reader stops inside a token of a megabyte instead of reading (and holding) all of it.
TEST(TokenReaderLimits, StopsReadingInsideAMegabyteToken) {
    OwnedFile file = file_with(std::string(1 << 20, '9') + " 1");
    ASSERT_TRUE(file);
    TokenReader reader;
    token_reader_init(&reader, file.get());
    double d = 0.0;
    EXPECT_EQ(TOKEN_BAD_NUMBER, token_reader_read_real(&reader, &d));
    // One character past the limit is allowed, since the reader has to see it to know that the
    // token is too long.
    EXPECT_LE(std::ftell(file.get()), static_cast<long>(TOKEN_MAX_LENGTH + 1));
}

// A device that yields NUL bytes for ever is one endless token: refused, not read to its end.
TEST(TokenReaderLimits, AnEndlessTokenEnds) {
    OwnedFile file{std::fopen("/dev/zero", "r")};
    if (!file) GTEST_SKIP() << "no /dev/zero here";
    TokenReader reader;
    token_reader_init(&reader, file.get());
    std::int32_t i = UNTOUCHED;
    EXPECT_EQ(TOKEN_NOT_NUMBER, token_reader_read_int(&reader, &i));
    EXPECT_EQ(UNTOUCHED, i);
}

}  // namespace
