// TokenReader: reads whitespace-separated numbers from a text file, for the simulation file and
// the path loss file. A token is taken whole: "1.5" is never an integer 1 followed by ".5".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// No number of any field is anywhere near this long. A longer token is refused after this many
// bytes without reading on to its end, so that a file without white space (binary data, a
// device that never ends) costs neither unbounded memory nor unbounded time. The reader then
// stands inside that token: callers stop at the first refusal.
inline constexpr std::size_t TOKEN_MAX_LENGTH = 4096;

enum TokenStatus : std::int32_t {
    TOKEN_OK = 0,
    TOKEN_END = 1,         // no token left before the end of the file
    TOKEN_NOT_NUMBER = 2,  // a word: the token is no number at all
    TOKEN_BAD_NUMBER = 3,  // a number that does not fit the field (1.5 or 99999999999 as an int)
};
// A token longer than TOKEN_MAX_LENGTH is TOKEN_BAD_NUMBER when its first TOKEN_MAX_LENGTH bytes
// could begin a number, and TOKEN_NOT_NUMBER otherwise.

struct TokenReader {
    std::FILE* file = nullptr;  // borrowed
    std::string token;  // at most TOKEN_MAX_LENGTH bytes of the last token
    std::int64_t line = 1;        // the line of the next byte, counting from 1
    std::int64_t token_line = 0;  // where the last token began; 0 before the first one
};

void token_reader_init(TokenReader* reader, std::FILE* file);
// An optional sign and decimal digits whose value fits a signed 32-bit int.
TokenStatus token_reader_read_int(TokenReader* reader, std::int32_t* out);
// Decimal notation with an optional point and exponent, or inf, infinity, nan in any letter
// case, each after an optional sign; a decimal beyond the double range reads as infinity.
TokenStatus token_reader_read_real(TokenReader* reader, double* out);

// The same rules on a token already in hand.
TokenStatus token_parse_int(const std::string& token, std::int32_t* out);
TokenStatus token_parse_real(const std::string& token, double* out);
