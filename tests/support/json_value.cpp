// SPDX-License-Identifier: ISC
#include "json_value.h"

#include <cstdint>

namespace test {

namespace {

// Reads JSON by recursive descent over one shared reader, whose position moves forward as text is
// accepted. parse_json starts read_value, which picks a branch from the next character and comes
// back to itself through read_sequence for arrays and objects. When a nested read fails, the
// failure is passed up and parse_json returns no value, so a half-filled tree never gets out. The
// lookups then work on the finished tree.
struct reader {
    const std::string& text;
    std::size_t at = 0;

    bool more() const { return at < text.size(); }
    char peek() const { return more() ? text[at] : '\0'; }

    void skip_space() {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++at;
    }

    bool take(const std::string& word) {
        if (text.compare(at, word.size(), word) != 0)
            return false;
        at += word.size();
        return true;
    }
};

bool read_value(reader& in, json_value& value, int depth);

// The size of c picks one to four bytes: the first carries the highest bits, each later one six
// more. U+00E9 becomes C3 A9.
void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Takes exactly four digits of either case; on failure the position stays after the digits already
// read.
bool read_hex4(reader& in, std::uint32_t& c) {
    c = 0;
    for (int i = 0; i < 4; ++i) {
        const char h = in.peek();
        int digit = -1;
        if (h >= '0' && h <= '9')
            digit = h - '0';
        else if (h >= 'a' && h <= 'f')
            digit = h - 'a' + 10;
        else if (h >= 'A' && h <= 'F')
            digit = h - 'A' + 10;
        if (digit < 0)
            return false;
        c = c * 16 + static_cast<std::uint32_t>(digit);
        ++in.at;
    }
    return true;
}

// Raw bytes are copied as they are; a test compares the result with well-formed UTF-8, so a
// byte that is not UTF-8 in the text shows there.
bool read_string(reader& in, std::string& out) {
    if (!in.take("\""))
        return false;
    while (in.more()) {
        const auto c = static_cast<unsigned char>(in.text[in.at++]);
        if (c == '"')
            return true;
        // JSON allows control characters in a string only as escapes.
        if (c < 0x20)
            return false;
        if (c != '\\') {
            out += static_cast<char>(c);
            continue;
        }
        const char e = in.peek();
        // At the end of the text this steps one past it. The test for 'u' below then fails the
        // parse before take could hand compare a position out of range, which would throw.
        ++in.at;
        // The two strings run in parallel: n is at index 5 of the first, and the line feed at
        // index 5 of the second.
        const std::string simple = "\"\\/bfnrt";
        const std::string meant = "\"\\/\b\f\n\r\t";
        if (const std::size_t i = simple.find(e); e != '\0' && i != std::string::npos) {
            out += meant[i];
            continue;
        }
        std::uint32_t code = 0;
        if (e != 'u' || !read_hex4(in, code))
            return false;
        // A high surrogate counts only with a low one right after it: D83D and DE00 give 0x10000 +
        // 0xF400 + 0x200 = 0x1F600. A low one on its own is refused below.
        if (code >= 0xD800 && code < 0xDC00) {
            std::uint32_t low = 0;
            if (!in.take("\\u") || !read_hex4(in, low) || low < 0xDC00 || low >= 0xE000)
                return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        } else if (code >= 0xDC00 && code < 0xE000) {
            return false;
        }
        append_utf8(out, code);
    }
    return false;
}

bool digits(reader& in) {
    const std::size_t start = in.at;
    while (in.peek() >= '0' && in.peek() <= '9')
        ++in.at;
    return in.at > start;
}

bool read_number(reader& in, std::string& out) {
    const std::size_t start = in.at;
    in.take("-");
    // Nothing more is taken after a leading 0, so in 01 the 1 is left over and the caller refuses
    // it.
    if (!in.take("0") && !(in.peek() >= '1' && in.peek() <= '9' && digits(in)))
        return false;
    if (in.take(".") && !digits(in))
        return false;
    if (in.peek() == 'e' || in.peek() == 'E') {
        ++in.at;
        if (!in.take("+"))
            in.take("-");
        if (!digits(in))
            return false;
    }
    // The number stays as written, so 1.50 is not changed by a conversion.
    out = in.text.substr(start, in.at - start);
    return true;
}

// The caller has already taken the opening bracket. The empty sequence is settled before the loop,
// so after a comma an item must follow and [1,] fails.
template <typename read_item> bool read_sequence(reader& in, char close, read_item item) {
    in.skip_space();
    if (in.peek() == close) {
        ++in.at;
        return true;
    }
    for (;;) {
        if (!item())
            return false;
        in.skip_space();
        if (in.peek() == close) {
            ++in.at;
            return true;
        }
        if (!in.take(","))
            return false;
    }
}

bool read_value(reader& in, json_value& value, int depth) {
    constexpr int deepest = 64;
    // Each level of nesting uses call stack, so the depth is bounded: the outermost value is at 0,
    // and one at 65 is refused.
    if (depth > deepest)
        return false;
    in.skip_space();
    const char c = in.peek();
    if (c == '{') {
        ++in.at;
        value.type = json_value::kind::object;
        return read_sequence(in, '}', [&] {
            std::pair<std::string, json_value> member;
            in.skip_space();
            if (!read_string(in, member.first))
                return false;
            in.skip_space();
            if (!in.take(":") || !read_value(in, member.second, depth + 1))
                return false;
            // Repeated names are all kept; operator[] then finds the first.
            value.members.push_back(std::move(member));
            return true;
        });
    }
    if (c == '[') {
        ++in.at;
        value.type = json_value::kind::array;
        return read_sequence(in, ']', [&] {
            // The item is added first and filled in place; nested reads grow only its own vectors,
            // so the reference holds.
            value.items.emplace_back();
            return read_value(in, value.items.back(), depth + 1);
        });
    }
    if (c == '"') {
        value.type = json_value::kind::string;
        return read_string(in, value.text);
    }
    if (in.take("true")) {
        value.type = json_value::kind::boolean;
        value.boolean = true;
        return true;
    }
    if (in.take("false")) {
        value.type = json_value::kind::boolean;
        return true;
    }
    // Nothing is set here, because a new json_value is null already.
    if (in.take("null"))
        return true;
    // Whatever is left must be a number; read_number also refuses stray characters and the end of
    // the text.
    value.type = json_value::kind::number;
    return read_number(in, value.text);
}

} // namespace

const json_value& json_value::operator[](const std::string& name) const {
    // Static, so that the returned reference outlives the call and lookups can be chained through
    // a missing member.
    static const json_value none;
    for (const auto& member : members) {
        if (member.first == name)
            return member.second;
    }
    return none;
}

// Tells a member that holds null from one that is absent, which operator[] cannot.
bool json_value::has(const std::string& name) const {
    for (const auto& member : members) {
        if (member.first == name)
            return true;
    }
    return false;
}

std::optional<json_value> parse_json(const std::string& text) {
    reader in{text};
    json_value value;
    if (!read_value(in, value, 0))
        return std::nullopt;
    // One value must use up the text: 1 2 is refused.
    in.skip_space();
    if (in.more())
        return std::nullopt;
    return value;
}

} // namespace test
