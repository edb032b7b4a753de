#include "console/cast_terminal.hpp"

#include <string>

namespace roadsim {

namespace {

// Seconds with three decimals, from whole milliseconds: exact, and the same everywhere.
std::string seconds(std::chrono::milliseconds time) {
    const long long ms = time.count();
    std::string fraction = std::to_string(ms % 1000);
    fraction.insert(0, 3 - fraction.size(), '0');
    return std::to_string(ms / 1000) + "." + fraction;
}

// A JSON string. The console sends printable ASCII and escape sequences only, so escaping the
// control bytes is all that keeps the text valid UTF-8.
void appendJsonString(std::string& out, std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : bytes) {
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (byte < 0x20 || byte == 0x7f) {
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += ch;
        }
    }
    out += '"';
}

}  // namespace

CastTerminal::CastTerminal(std::ostream& out, std::int32_t columns, std::int32_t rows)
    : out(out), columns(columns), rows(rows) {
    std::string header = "{\"version\": 2, \"width\": ";
    header += std::to_string(columns);
    header += ", \"height\": ";
    header += std::to_string(rows);
    header += ", \"env\": {\"TERM\": \"xterm-256color\"}}\n";
    out << header;
}

std::uint64_t CastTerminal::write(std::string_view bytes) {
    std::string event;
    event.reserve(bytes.size() + 32);
    event += '[';
    event += seconds(now);
    event += ", \"o\", ";
    appendJsonString(event, bytes);
    event += "]\n";
    out << event;
    return bytes.size();
}

}  // namespace roadsim
