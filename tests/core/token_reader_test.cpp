/*
 * Checks how text becomes integers and reals, first by handing single tokens to the two parse
 * functions, then by reading whole texts through a reader on a temporary file. The parse tests
 * walk tables of token, expected status and expected value. In the reader tests each read
 * continues where the one before stopped, so the order of the calls is part of what is checked.
 * Throughout, the status tells the outcomes apart, and several tests also check that a refused
 * token or the end of the text leaves the caller's variable as it was.
 */
#include "core/token_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so fclose never gets null when tmpfile
// fails.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// A reader over a temporary file holding exactly these bytes (NULs included).
class TextFile {
public:
    explicit TextFile(const std::string& bytes) : file_{std::tmpfile()} {
        // Without a file the reader stays uninitialised, so a test must assert is_open() before it
        // touches the reader.
        if (!file_) return;
        std::fwrite(bytes.data(), 1, bytes.size(), file_.get());
        // A stream just written to needs a repositioning call before it may be read; this one also
        // goes back to the first byte.
        std::rewind(file_.get());
        token_reader_init(&reader, file_.get());
    }
    bool is_open() const { return file_ != nullptr; }
    TokenReader reader;

private:
    std::unique_ptr<std::FILE, FileCloser> file_;
};

// No accepted row of INT_CASES has this value, so a parser that writes its output on a refused
// token is caught.
constexpr std::int32_t UNTOUCHED = 12345;

struct IntCase {
    const char* token;
    TokenStatus status;
    std::int32_t value;  // UNTOUCHED when the status is not TOKEN_OK
};

// TOKEN_BAD_NUMBER marks text that is a number but no 32-bit integer, TOKEN_NOT_NUMBER text that
// is no number at all. The form counts as well as the value: "1e3" is refused although it equals
// 1000. The limits are tested from both sides: 2147483647 passes, 2147483648 does not.
constexpr IntCase INT_CASES[] = {
    {"0", TOKEN_OK, 0},
    {"42", TOKEN_OK, 42},
    {"+42", TOKEN_OK, 42},
    {"-42", TOKEN_OK, -42},
    {"-0", TOKEN_OK, 0},
    {"007", TOKEN_OK, 7},
    {"2147483647", TOKEN_OK, 2147483647},
    {"-2147483648", TOKEN_OK, std::numeric_limits<std::int32_t>::min()},
    {"2147483648", TOKEN_BAD_NUMBER, UNTOUCHED},
    {"-2147483649", TOKEN_BAD_NUMBER, UNTOUCHED},
    {"99999999999", TOKEN_BAD_NUMBER, UNTOUCHED},
    {"-99999999999999999999999", TOKEN_BAD_NUMBER, UNTOUCHED},
    {"1.5", TOKEN_BAD_NUMBER, UNTOUCHED},
    {"1.", TOKEN_BAD_NUMBER, UNTOUCHED},
    {"1e3", TOKEN_BAD_NUMBER, UNTOUCHED},
    {"inf", TOKEN_BAD_NUMBER, UNTOUCHED},
    {"abc", TOKEN_NOT_NUMBER, UNTOUCHED},
    {"12abc", TOKEN_NOT_NUMBER, UNTOUCHED},
    {"+", TOKEN_NOT_NUMBER, UNTOUCHED},
    {"-", TOKEN_NOT_NUMBER, UNTOUCHED},
    {"+-1", TOKEN_NOT_NUMBER, UNTOUCHED},
    {"0x10", TOKEN_NOT_NUMBER, UNTOUCHED},
    {"1,5", TOKEN_NOT_NUMBER, UNTOUCHED},
};

struct RealCase {
    const char* token;
    TokenStatus status;
    double value;  // NaN stands for any NaN
};

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// A digit on one side of the point is enough ("-.5", "5."), but an exponent mark needs digits
// after it. Infinity and NaN are taken in any letter case, but only as whole words. A value too
// large for a double, such as 1e400, is accepted as infinity. strtod alone would take "0x10" and
// "nan(1)", which must be refused here.
constexpr RealCase REAL_CASES[] = {
    {"0", TOKEN_OK, 0.0},
    {"7", TOKEN_OK, 7.0},
    {"1.5", TOKEN_OK, 1.5},
    {"-.5", TOKEN_OK, -0.5},
    {"5.", TOKEN_OK, 5.0},
    {"+2.5e+2", TOKEN_OK, 250.0},
    {"1E-3", TOKEN_OK, 0.001},
    {"0.0157470703125", TOKEN_OK, 0.0157470703125},
    {"inf", TOKEN_OK, INF},
    {"-INF", TOKEN_OK, -INF},
    {"+Infinity", TOKEN_OK, INF},
    {"-iNfInItY", TOKEN_OK, -INF},
    {"nan", TOKEN_OK, NOT_A_NUMBER},
    {"-NaN", TOKEN_OK, NOT_A_NUMBER},
    {"1e400", TOKEN_OK, INF},
    {"-1e400", TOKEN_OK, -INF},
    {"abc", TOKEN_NOT_NUMBER, 0.0},
    {".", TOKEN_NOT_NUMBER, 0.0},
    {"-", TOKEN_NOT_NUMBER, 0.0},
    {"e5", TOKEN_NOT_NUMBER, 0.0},
    {"1e", TOKEN_NOT_NUMBER, 0.0},
    {"1e+", TOKEN_NOT_NUMBER, 0.0},
    {"1.2.3", TOKEN_NOT_NUMBER, 0.0},
    {"1.5x", TOKEN_NOT_NUMBER, 0.0},
    {"0x10", TOKEN_NOT_NUMBER, 0.0},
    {"infinit", TOKEN_NOT_NUMBER, 0.0},
    {"infinityy", TOKEN_NOT_NUMBER, 0.0},
    {"nan(1)", TOKEN_NOT_NUMBER, 0.0},
    {"1,5", TOKEN_NOT_NUMBER, 0.0},
};

}  // namespace

TEST(TokenParse, IntegerTokensAreASignAndDigitsThatFit) {
    for (const IntCase& c : INT_CASES) {
        SCOPED_TRACE(c.token);
        // Set afresh for each row, so a value left by an earlier token cannot satisfy the check.
        std::int32_t value = UNTOUCHED;
        EXPECT_EQ(c.status, token_parse_int(c.token, &value));
        EXPECT_EQ(c.value, value);
    }
}

TEST(TokenParse, RealTokensAreDecimalOrInfinityOrNan) {
    for (const RealCase& c : REAL_CASES) {
        SCOPED_TRACE(c.token);
        double value = -123.0;
        EXPECT_EQ(c.status, token_parse_real(c.token, &value));
        // The 0.0 in a refused row is not compared; the variable must still hold -123.0, which no
        // row expects.
        if (c.status != TOKEN_OK) {
            EXPECT_EQ(-123.0, value);
        } else if (std::isnan(c.value)) {
            // NaN is unequal even to itself, so EXPECT_EQ could not confirm it.
            EXPECT_TRUE(std::isnan(value));
        } else {
            EXPECT_EQ(c.value, value);
        }
    }
}

TEST(TokenReader, ReadsTokensAcrossEveryKindOfWhiteSpace) {
    // Integer and real reads share one position: the first two tokens are read as integers, then
    // "+3" and "2.5e1" as reals.
    TextFile text{" \n12\t-7\r\n+3\v\f 2.5e1  \n"};
    ASSERT_TRUE(text.is_open());
    std::int32_t i = 0;
    double d = 0.0;
    ASSERT_EQ(TOKEN_OK, token_reader_read_int(&text.reader, &i));
    EXPECT_EQ(12, i);
    ASSERT_EQ(TOKEN_OK, token_reader_read_int(&text.reader, &i));
    EXPECT_EQ(-7, i);
    ASSERT_EQ(TOKEN_OK, token_reader_read_real(&text.reader, &d));
    EXPECT_EQ(3.0, d);
    ASSERT_EQ(TOKEN_OK, token_reader_read_real(&text.reader, &d));
    EXPECT_EQ(25.0, d);
    // The end is reported again on a further read, whichever kind is asked for.
    EXPECT_EQ(TOKEN_END, token_reader_read_int(&text.reader, &i));
    EXPECT_EQ(TOKEN_END, token_reader_read_real(&text.reader, &d));
}

TEST(TokenReader, AnEmptyOrBlankFileIsAtTheEnd) {
    for (const char* bytes : {"", " \n\t\r\n"}) {
        // PrintToString shows the line breaks and tabs as escapes, so a failure names its input
        // legibly.
        SCOPED_TRACE(testing::PrintToString(std::string{bytes}));
        TextFile text{bytes};
        ASSERT_TRUE(text.is_open());
        std::int32_t i = UNTOUCHED;
        EXPECT_EQ(TOKEN_END, token_reader_read_int(&text.reader, &i));
        EXPECT_EQ(UNTOUCHED, i);
    }
}

TEST(TokenReader, TakesATokenWholeEvenWhenItIsRefused) {
    TextFile text{"1.5 2 word 99999999999 4"};
    ASSERT_TRUE(text.is_open());
    std::int32_t i = UNTOUCHED;
    EXPECT_EQ(TOKEN_BAD_NUMBER, token_reader_read_int(&text.reader, &i));
    EXPECT_EQ(UNTOUCHED, i);
    // Getting 2 here shows that nothing of "1.5" was left behind, neither the whole token nor a
    // ".5".
    ASSERT_EQ(TOKEN_OK, token_reader_read_int(&text.reader, &i));
    EXPECT_EQ(2, i);
    EXPECT_EQ(TOKEN_NOT_NUMBER, token_reader_read_int(&text.reader, &i));
    EXPECT_EQ(TOKEN_BAD_NUMBER, token_reader_read_int(&text.reader, &i));
    ASSERT_EQ(TOKEN_OK, token_reader_read_int(&text.reader, &i));
    EXPECT_EQ(4, i);
    EXPECT_EQ(TOKEN_END, token_reader_read_int(&text.reader, &i));
}

// NUL is no white space: it joins the token it touches, which is then no number.
TEST(TokenReader, NulBytesBelongToTheToken) {
    using namespace std::string_literals;
    // The s suffix keeps the bytes after the first NUL, which a plain C string would lose. Split
    // at the spaces, the tokens are "12\0", "3.5", "\0", "4\0.5" and "7".
    TextFile text{"12\0 3.5 \0 4\0.5 7"s};
    ASSERT_TRUE(text.is_open());
    std::int32_t i = 0;
    double d = 0.0;
    EXPECT_EQ(TOKEN_NOT_NUMBER, token_reader_read_int(&text.reader, &i));
    // Compared as a std::string of three bytes; a C string comparison would stop after "12".
    EXPECT_EQ("12\0"s, text.reader.token);
    ASSERT_EQ(TOKEN_OK, token_reader_read_real(&text.reader, &d));
    EXPECT_EQ(3.5, d);
    EXPECT_EQ(TOKEN_NOT_NUMBER, token_reader_read_real(&text.reader, &d));
    EXPECT_EQ(TOKEN_NOT_NUMBER, token_reader_read_real(&text.reader, &d));
    // Neither of the two refused reads has overwritten the 3.5.
    EXPECT_EQ(3.5, d);
    ASSERT_EQ(TOKEN_OK, token_reader_read_int(&text.reader, &i));
    EXPECT_EQ(7, i);
}

// A 0xFF byte must not be mistaken for the end of the file.
TEST(TokenReader, HighBytesAreTokenTextNotTheEnd) {
    // Where char is signed, this byte widens to -1, the usual value of EOF, unless it is handled
    // as unsigned. The space also ends the hex escape, which would otherwise take in the 5.
    TextFile text{"\xff 5"};
    ASSERT_TRUE(text.is_open());
    std::int32_t i = 0;
    EXPECT_EQ(TOKEN_NOT_NUMBER, token_reader_read_int(&text.reader, &i));
    ASSERT_EQ(TOKEN_OK, token_reader_read_int(&text.reader, &i));
    EXPECT_EQ(5, i);
}

namespace {

// Errors name the line of the token where reading stopped.
TEST(TokenReader, KnowsTheLineOfEachToken) {
    TextFile text("1 2\n\n  3\r\n4\n\n");
    ASSERT_TRUE(text.is_open());
    // Lines count from 1, so 0 means that no token has been read yet.
    EXPECT_EQ(0, text.reader.token_line);
    const std::int64_t lines[] = {1, 1, 3, 4};
    for (std::int64_t line : lines) {
        std::int32_t value = 0;
        ASSERT_EQ(TOKEN_OK, token_reader_read_int(&text.reader, &value));
        EXPECT_EQ(line, text.reader.token_line) << value;
    }
    std::int32_t value = 0;
    EXPECT_EQ(TOKEN_END, token_reader_read_int(&text.reader, &value));
    EXPECT_EQ(4, text.reader.token_line);  // the end stays with the last token
    EXPECT_EQ(6, text.reader.line);
}

}  // namespace
