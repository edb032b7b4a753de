// Lint of the run settings (mode.txt): the program reads them as two unsigned numbers and
// silently makes do with whatever it finds; this says what it will do instead of what was meant.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "drive/run_settings.hpp"
#include "drive/scenario_files.hpp"
#include "eval/byte_order_mark.hpp"
#include "eval/evaluation.hpp"
#include "eval/lint.hpp"
#include "eval/stop_request.hpp"
#include "scenario/printable.hpp"

namespace roadsim {

namespace {

// A run of non-blank bytes and where it starts, both counted from 1. Columns count bytes, so a tab
// is one column and a two-byte character is two.
struct Word {
    std::string text;
    std::size_t line;
    std::size_t column;
};

// Splits the text at blanks, keeping positions for the findings: "0 50" gives "0" at column 1 and
// "50" at column 3. Blank or empty text gives an empty list.
std::vector<Word> words(const std::string& text) {
    std::vector<Word> out;
    std::size_t line = 1, column = 1;
    bool inWord = false;
    for (const char ch : text) {
        const bool space = std::string_view(" \t\r\n\v\f").find(ch) != std::string_view::npos;
        // The empty word must be pushed before the next line appends to out.back(), and before the
        // column moves on, so that it holds the place of its first byte.
        if (!space && !inWord) out.push_back({{}, line, column});
        if (!space) out.back().text += ch;
        inWord = !space;
        if (ch == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return out;
}

// Digits alone, within what the program's unsigned 32-bit reading takes.
bool plainNumber(const std::string& word) {
    // The length limit keeps std::stoull from throwing: ten digits always fit 64 bits. 4294967296
    // gets past it and is refused by the comparison below.
    if (word.empty() || word.size() > 10 ||
        word.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return std::stoull(word) <= UINT32_MAX;
}

// What the program will do with these settings, in words.
std::string doing(const RunSettings& settings) {
    return std::string(settings.mode == RunMode::Automatic ? "the built-in driver"
                                                           : "the keyboard") +
           " and " +
           (settings.delay.count() == 0 ? std::string("no pause")
                                        : std::to_string(settings.delay.count()) + " ms a tick");
}

}  // namespace

LintReport lintSettings(const std::string& file) {
    LintReport report;
    report.file = file;
    std::string text;
    if (const int error = readWhole(file, text, stopRequested); error != 0) {
        // No mode.txt is automatic driving without a pause, as meant.
        if (error != ENOENT) {
            // Line and column 0 stand for the file as a whole, since no text was read to point
            // into.
            report.findings.push_back(
                {0, 0,
                 openError(file, error) +
                     ": the program will use the built-in driver and no pause"});
        }
        return report;
    }
    // The findings quote what readRunSettings makes of this same text, so they need no second copy
    // of its rules.
    std::istringstream in(text);
    const RunSettings settings = readRunSettings(in);
    const auto add = [&report](std::size_t line, std::size_t column, std::string message) {
        report.findings.push_back({line, column, std::move(message)});
    };
    // Tested before splitting: the mark's bytes are not blanks and would stick to the first word,
    // which would then be reported as no number.
    if (startsWithByteOrderMark(text)) {
        add(1, 1,
            "a UTF-8 byte-order mark, which the program cannot read past: it will use " +
                doing(settings) + "; " + byteOrderMarkAdvice());
        return report;
    }
    const std::vector<Word> found = words(text);
    const std::string meant =
        "two numbers are expected, the driver (0 built in, 1 keyboard) and the pause in ms";
    if (found.empty()) {
        add(1, 1, "no numbers: " + meant + "; the program will use " + doing(settings));
        return report;
    }
    // The first unusable word ends the lint; only a negative pause is reported and passed over.
    // Past this loop found holds at least two words, which the found[1] below relies on.
    for (std::size_t i = 0; i < 2; ++i) {
        if (i < found.size() && plainNumber(found[i].text)) continue;
        if (i == 1 && found.size() > 1 && found[1].text.starts_with('-') &&
            plainNumber(found[1].text.substr(1))) {
            // Milliseconds to days: a delay of 4294967295 is shown as 49.7 days.
            const double days = static_cast<double>(settings.delay.count()) / 86'400'000;
            std::ostringstream say;
            say.precision(3);
            say << "a negative pause " << found[1].text << ": the program reads it as "
                << settings.delay.count() << " ms (" << days << " days) a tick";
            add(found[1].line, found[1].column, say.str());
            continue;
        }
        // With the second word missing, the finding points just past the first: a lone "0" at
        // column 1 is reported at column 2.
        const Word& at = i < found.size() ? found[i] : found.back();
        add(at.line, at.column + (i < found.size() ? 0 : at.text.size()),
            (i < found.size() ? printable(found[i].text) + " is not a number from 0 to 4294967295: "
                              : "only one number: ") +
                meant + "; the program will use " + doing(settings));
        return report;
    }
    // Exactly 60000 passes. A negative pause already has its finding from the loop.
    if (settings.delay.count() > 60'000 && !found[1].text.starts_with('-')) {
        add(found[1].line, found[1].column,
            "a pause of " + std::to_string(settings.delay.count()) + " ms, over a minute a tick");
    }
    if (found.size() > 2) {
        add(found[2].line, found[2].column,
            printable(found[2].text) +
                " after the two numbers: the program ignores the rest of the file");
    }
    return report;
}

}  // namespace roadsim
