#pragma once
// A UTF-8 byte-order mark at the start of a file: Notepad on Windows adds one, and the readers
// of scenario files and run settings take it as text where a number belongs.

#include <string>
#include <string_view>

namespace roadsim {

inline bool startsWithByteOrderMark(std::string_view text) {
    return text.starts_with("\xEF\xBB\xBF");
}

inline std::string byteOrderMarkAdvice() {
    return "save it as UTF-8 without a byte-order mark (in Notepad: Save As, Encoding \"UTF-8\", "
           "not "
           "\"UTF-8 with BOM\")";
}

}  // namespace roadsim
