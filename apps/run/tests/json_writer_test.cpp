/*
 * Checks the JSON text byte for byte, first the escaping of strings alone, then a whole nested
 * object. The second test writes through a JsonWriter into a temporary file, which written() reads
 * back as a string, so layout, commas and the final newline are compared too.
 */
#include "json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace {

struct EscapeCase {
    std::string text;
    std::string escaped;
};

TEST(JsonEscape, EscapesWhatJsonRequiresAndKeepsEveryByteRecoverable) {
    const EscapeCase cases[] = {
        {"plain/path name.txt", "plain/path name.txt"},
        {"say \"hi\"\\", "say \\\"hi\\\"\\\\"},
        {"\n\r\t\b\f", "\\n\\r\\t\\b\\f"},
        {std::string("nul\0one\x1f\x7f", 9), "nul\\u0000one\\u001f\x7f"},
        // Valid UTF-8 of two, three and four bytes passes as it is.
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa1", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa1"},
        // Lone bytes, a cut sequence, an overlong form, an encoded surrogate, above U+10FFFF.
        {"\xff", "\\udcff"},
        {"a\x80z", "a\\udc80z"},
        {"\xe2\x82", "\\udce2\\udc82"},
        {"\xc0\xaf", "\\udcc0\\udcaf"},
        {"\xed\xa0\x80", "\\udced\\udca0\\udc80"},
        {"\xf4\x90\x80\x80", "\\udcf4\\udc90\\udc80\\udc80"},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.escaped);
        EXPECT_EQ(c.escaped, json_escape(c.text));
    }
}

// Takes a plain function pointer, so the lambda passed in must capture nothing. When no temporary
// file can be had the text is empty, and the caller's comparison fails.
std::string written(void (*write)(JsonWriter*)) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) return {};
    JsonWriter writer;
    json_writer_init(&writer, file);
    write(&writer);
    // Needed between writing and reading on the same stream; it also puts the reading at the first
    // byte.
    std::rewind(file);
    std::string text;
    // c is an int so that a byte 0xff is not mistaken for EOF.
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        text.push_back(static_cast<char>(c));
    }
    std::fclose(file);
    return text;
}

TEST(JsonWriter, WritesNestedObjectsWithExactNumbers) {
    const std::string text = written([](JsonWriter* w) {
        json_begin_object(w, nullptr);
        json_string(w, "name", "a\"b");
        // This is -(2^53 + 1), which a double cannot hold: it comes out whole only if integers
        // never pass through one.
        json_int(w, "big", -9007199254740993LL);
        // 0.1 is expected with 17 significant digits, enough for any double to read back
        // unchanged.
        json_double(w, "tenth", 0.1);
        json_double(w, "whole", 600.0);
        // JSON has no infinity, so null is expected, as for the absent optional value after it,
        // whose 1.0 must not show.
        json_double(w, "infinite", std::numeric_limits<double>::infinity());
        json_optional_double(w, "none", false, 1.0);
        json_begin_object(w, "empty");
        json_end_object(w);
        json_begin_object(w, "inner");
        json_null(w, "missing");
        json_bool(w, "yes", true);
        json_bool(w, "no", false);
        json_begin_object(w, "small", JSON_ONE_LINE);
        json_int(w, "count", 3);
        // Begun without JSON_ONE_LINE, yet expected on the same line, because the object around it
        // is written on one line.
        json_begin_object(w, "deeper");
        json_string(w, "a", "b");
        json_end_object(w);
        json_end_object(w);
        json_end_object(w);
        json_end_object(w);
    });
    EXPECT_EQ(
        "{\n"
        "  \"name\": \"a\\\"b\",\n"
        "  \"big\": -9007199254740993,\n"
        "  \"tenth\": 0.10000000000000001,\n"
        "  \"whole\": 600,\n"
        "  \"infinite\": null,\n"
        "  \"none\": null,\n"
        "  \"empty\": {},\n"
        "  \"inner\": {\n"
        "    \"missing\": null,\n"
        "    \"yes\": true,\n"
        "    \"no\": false,\n"
        "    \"small\": {\"count\": 3, \"deeper\": {\"a\": \"b\"}}\n"
        "  }\n"
        "}\n",
        text);
}

}  // namespace
