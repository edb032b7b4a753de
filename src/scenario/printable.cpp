/*
 * Copies text byte by byte, escaping those below 0x20 and 0x7f: byte 0x1b becomes \x1B. Bytes from
 * 0x80 up pass unchanged, so UTF-8 text stays readable.
 */
#include "scenario/printable.hpp"

namespace roadsim {

std::string printable(const std::string& text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Where char is signed, byte 0xC3 would be negative and count as below 0x20.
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

}  // namespace roadsim
