/*
 * Turns strings and numbers into text for output, escaping control bytes in the one and formatting
 * the other through std::to_chars.
 */
#include "eval/text.hpp"

#include <array>
#include <charconv>

namespace roadsim {

std::string printable(const std::string& text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Unsigned, so that bytes from 0x80 up, such as parts of UTF-8, never count as below 0x20;
        // 0x1B becomes \x1B.
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string shortest(double value) {
    std::array<char, 32> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
    return std::string(text.data(), result.ptr);
}

}  // namespace roadsim
