// JsonWriter: writes one JSON document to a file, key by key, with every double in "%.17g"
// (so that it reads back as the same double) and every string escaped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

enum JsonLayout : std::int32_t {
    JSON_LINES = 0,     // one member a line, indented
    JSON_ONE_LINE = 1,  // every member on the object's own line, for small objects
};

struct JsonObjectState {
    std::int32_t members = 0;  // written so far
    JsonLayout layout = JSON_LINES;
};

struct JsonWriter {
    std::FILE* out = nullptr;           // borrowed
    std::vector<JsonObjectState> open;  // the objects begun and not yet ended, outermost first
};

// The text between the quotes of a JSON string holding text. Valid UTF-8 passes unchanged
// apart from the escapes JSON requires; a byte that is not part of valid UTF-8 becomes the
// escape \udcXX of the lone surrogate U+DC00 + byte, the convention by which Python's
// os.fsencode gives back the original bytes of a file name.
std::string json_escape(std::string_view text);

void json_writer_init(JsonWriter* writer, std::FILE* out);
// key is null for the outermost object; every other member needs a key. An object inside a
// one-line object is on that line too.
void json_begin_object(JsonWriter* writer, const char* key, JsonLayout layout = JSON_LINES);
// After the outermost object a line end closes the document.
void json_end_object(JsonWriter* writer);
void json_string(JsonWriter* writer, const char* key, std::string_view value);
void json_int(JsonWriter* writer, const char* key, std::int64_t value);
// null for a value that is not finite, which JSON cannot hold.
void json_double(JsonWriter* writer, const char* key, double value);
void json_null(JsonWriter* writer, const char* key);
void json_bool(JsonWriter* writer, const char* key, bool value);
// The value when has_value, else null.
void json_optional_double(JsonWriter* writer, const char* key, bool has_value, double value);
