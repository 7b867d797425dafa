// SPDX-License-Identifier: ISC
// A strict reader of one JSON text, for the tests of what the programs print as JSON: it
// refuses anything RFC 8259 does not allow, so that what it reads any JSON reader reads.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test {

struct json_value {
    enum class kind { null, boolean, number, string, array, object };
    kind type = kind::null;
    bool boolean = false;
    std::string text; // a number as written, or a string decoded into UTF-8
    std::vector<json_value> items;
    std::vector<std::pair<std::string, json_value>> members; // in the order written

    // The member of that name; a null value when there is none.
    const json_value& operator[](const std::string& name) const;
    bool has(const std::string& name) const;
};

// The value that text holds, with nothing but white space around it; none when text is not
// one JSON text.
std::optional<json_value> parse_json(const std::string& text);

} // namespace test
