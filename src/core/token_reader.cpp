#include "core/token_reader.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace {

// The white space of the C locale; every other byte, NUL included, belongs to a token.
bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(const std::string& text, std::size_t from, const char* word) {
    std::size_t i = from;
    for (; *word != '\0'; ++word, ++i) {
        if (i >= text.size() || lower(text[i]) != *word) return false;
    }
    return i == text.size();
}

bool has_real_syntax(const std::string& t) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (equals_ignoring_case(t, i, "inf") || equals_ignoring_case(t, i, "infinity") ||
        equals_ignoring_case(t, i, "nan")) {
        return true;
    }
    std::size_t digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && is_digit(t[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < t.size() && is_digit(t[i])) ++i, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    return i == t.size();
}

// True when some ending would turn the text into a real number: "1e" and "-" could begin one,
// "1x" could not.
bool could_begin_number(const std::string& t) {
    return has_real_syntax(t) || has_real_syntax(t + '0');
}

enum NextToken : std::int32_t { NEXT_TOKEN = 0, NEXT_END = 1, NEXT_OVERLONG = 2 };

// Reads the next token into reader->token, stopping after TOKEN_MAX_LENGTH bytes of it. At the
// end of the file token_line stays on the last token, the one a missing number follows.
NextToken next_token(TokenReader* reader) {
    reader->token.clear();
    // Only this reader reads the file, in one thread: the unlocked getc saves a lock per byte.
    int c = getc_unlocked(reader->file);
    while (c != EOF && is_space(c)) {
        if (c == '\n') ++reader->line;
        c = getc_unlocked(reader->file);
    }
    if (c == EOF) return NEXT_END;
    reader->token_line = reader->line;
    while (c != EOF && !is_space(c)) {
        if (reader->token.size() == TOKEN_MAX_LENGTH) return NEXT_OVERLONG;
        reader->token.push_back(static_cast<char>(c));
        c = getc_unlocked(reader->file);
    }
    if (c == '\n') ++reader->line;  // the white space that ended the token is read too
    return NEXT_TOKEN;
}

template <class Parse>
TokenStatus read_token(TokenReader* reader, Parse parse) {
    switch (next_token(reader)) {
        case NEXT_TOKEN:
            return parse(reader->token);
        case NEXT_END:
            return TOKEN_END;
        case NEXT_OVERLONG:
            break;
    }
    return could_begin_number(reader->token) ? TOKEN_BAD_NUMBER : TOKEN_NOT_NUMBER;
}

}  // namespace

void token_reader_init(TokenReader* reader, std::FILE* file) {
    reader->file = file;
    reader->token.clear();
    reader->line = 1;
    reader->token_line = 0;
}

TokenStatus token_parse_int(const std::string& t, std::int32_t* out) {
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    if (i == t.size()) return has_real_syntax(t) ? TOKEN_BAD_NUMBER : TOKEN_NOT_NUMBER;
    // Accumulated as a negative magnitude, which reaches INT32_MIN without overflow.
    constexpr std::int64_t LOWEST = std::numeric_limits<std::int32_t>::min();
    std::int64_t value = 0;
    bool fits = true;
    for (; i < t.size(); ++i) {
        if (!is_digit(t[i])) return has_real_syntax(t) ? TOKEN_BAD_NUMBER : TOKEN_NOT_NUMBER;
        if (fits) {
            value = value * 10 - (t[i] - '0');
            if (value < LOWEST) fits = false;
        }
    }
    if (!negative) {
        if (!fits || -value > std::numeric_limits<std::int32_t>::max()) return TOKEN_BAD_NUMBER;
        *out = static_cast<std::int32_t>(-value);
    } else {
        if (!fits) return TOKEN_BAD_NUMBER;
        *out = static_cast<std::int32_t>(value);
    }
    return TOKEN_OK;
}

TokenStatus token_parse_real(const std::string& t, double* out) {
    if (!has_real_syntax(t)) return TOKEN_NOT_NUMBER;
    errno = 0;
    // The syntax check has left only what strtod reads whole; a range error still gives the
    // infinity or the tiny value that the decimal stands for.
    *out = std::strtod(t.c_str(), nullptr);
    return TOKEN_OK;
}

TokenStatus token_reader_read_int(TokenReader* reader, std::int32_t* out) {
    return read_token(reader, [out](const std::string& t) { return token_parse_int(t, out); });
}

TokenStatus token_reader_read_real(TokenReader* reader, double* out) {
    return read_token(reader, [out](const std::string& t) { return token_parse_real(t, out); });
}
