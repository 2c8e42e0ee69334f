/*
 * Streams a JSON document to a stdio file with no tree in memory. Each value function first has
 * begin_member print the separator, the indentation and the key, then prints the value itself. The
 * stack of open objects is the only state: its top tells whether a comma is due and its depth how
 * far to indent. The calls have to nest, from json_writer_init through one outermost object to its
 * json_end_object, and neither this nor repeated keys are checked.
 */
#include "json_writer.h"

#include <cinttypes>
#include <cmath>

namespace {

constexpr int INDENT = 2;

// The length of the valid UTF-8 sequence at text[at], or 0 when none starts there: no
// overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
    // Read as unsigned, since a plain char may be signed and bytes from 0x80 on would then compare
    // as negative.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;  // the range of the second byte
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms; 0x80 to 0xBF never
    // begin a sequence.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Only the second byte needs a narrower range: after 0xE0 a byte below 0xA0 would be
        // overlong, and after 0xED one above 0x9F would encode a surrogate.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Tested before any further byte is read, so a sequence cut off by the end of the text counts
    // as invalid.
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

void append_escape(std::string* out, unsigned int code) {
    // Room for the six characters of one escape and the closing null, which holds for codes up to
    // 0xFFFF.
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04x", code);
    out->append(text);
}

// Starts a member: the separator, the line end and indentation, and the key.
void begin_member(JsonWriter* writer, const char* key) {
    if (writer->open.empty()) return;  // the outermost object itself
    JsonObjectState& object = writer->open.back();
    if (object.layout == JSON_ONE_LINE) {
        std::fputs(object.members > 0 ? ", " : "", writer->out);
    } else {
        // "%*s" with an empty string prints just the padding: with two objects open, a member is
        // indented by 4 spaces.
        std::fprintf(writer->out, "%s\n%*s", object.members > 0 ? "," : "",
                     INDENT * static_cast<int>(writer->open.size()), "");
    }
    ++object.members;
    if (key != nullptr) std::fprintf(writer->out, "\"%s\": ", json_escape(key).c_str());
}

}  // namespace

std::string json_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = utf8_sequence_length(text, i);
            if (length == 0) {
                append_escape(&out, 0xDC00u + c);
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default:
                if (c < 0x20) {
                    append_escape(&out, c);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    return out;
}

void json_writer_init(JsonWriter* writer, std::FILE* out) {
    writer->out = out;
    writer->open.clear();
}

void json_begin_object(JsonWriter* writer, const char* key, JsonLayout layout) {
    begin_member(writer, key);
    std::fputc('{', writer->out);
    // Read before the push, while the top of the stack is still the enclosing object. One line is
    // inherited: JSON_LINES asked for inside such an object is overruled.
    const bool inside_one_line =
        !writer->open.empty() && writer->open.back().layout == JSON_ONE_LINE;
    writer->open.push_back({0, inside_one_line ? JSON_ONE_LINE : layout});
}

// Needs an open object, as back() on an empty vector is undefined. The pop comes before the
// indentation is computed, which puts the brace level with the line that began the object. An
// object without members closes as "{}".
void json_end_object(JsonWriter* writer) {
    const JsonObjectState object = writer->open.back();
    writer->open.pop_back();
    if (object.members > 0 && object.layout == JSON_LINES) {
        std::fprintf(writer->out, "\n%*s", INDENT * static_cast<int>(writer->open.size()), "");
    }
    std::fputc('}', writer->out);
    if (writer->open.empty()) std::fputc('\n', writer->out);
}

void json_string(JsonWriter* writer, const char* key, std::string_view value) {
    begin_member(writer, key);
    std::fprintf(writer->out, "\"%s\"", json_escape(value).c_str());
}

void json_int(JsonWriter* writer, const char* key, std::int64_t value) {
    begin_member(writer, key);
    std::fprintf(writer->out, "%" PRId64, value);
}

void json_double(JsonWriter* writer, const char* key, double value) {
    begin_member(writer, key);
    if (std::isfinite(value)) {
        std::fprintf(writer->out, "%.17g", value);
    } else {
        std::fputs("null", writer->out);
    }
}

void json_null(JsonWriter* writer, const char* key) {
    begin_member(writer, key);
    std::fputs("null", writer->out);
}

void json_bool(JsonWriter* writer, const char* key, bool value) {
    begin_member(writer, key);
    std::fputs(value ? "true" : "false", writer->out);
}

// value is ignored when has_value is false; when it is true, a value that is not finite still
// comes out as null.
void json_optional_double(JsonWriter* writer, const char* key, bool has_value, double value) {
    if (has_value) {
        json_double(writer, key, value);
    } else {
        json_null(writer, key);
    }
}
