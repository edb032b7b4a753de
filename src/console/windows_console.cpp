// The Windows console under a Console: its modes and the Ctrl-C, Ctrl-Break and close events
// for the run; output as VT bytes where the console interprets them (and to files and pipes),
// else through the console API; keys from the console's input events or from a pipe or file.

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "console/windows_console.hpp"

#include "console/terminal.hpp"

namespace roadsim {
namespace {

// Counted where the API path calls the console; read by measurements only.
std::uint64_t apiCalls = 0;

constexpr DWORD vtModes = ENABLE_VIRTUAL_TERMINAL_PROCESSING | DISABLE_NEWLINE_AUTO_RETURN;

// A console may take the VT mode and still print the bytes as text (wine's does). Tried on a
// screen buffer of its own that is never shown: a sequence that does not move the cursor
// leaves it at the start only where it is interpreted.
bool interpretsVt() {
    const HANDLE scratch =
        CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (scratch == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    DWORD written = 0;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const bool interprets = GetConsoleMode(scratch, &mode) && SetConsoleMode(scratch, mode | vtModes) &&
                            WriteConsoleA(scratch, "\x1b[0m", 4, &written, nullptr) &&
                            GetConsoleScreenBufferInfo(scratch, &info) && info.dwCursorPosition.X == 0 &&
                            info.dwCursorPosition.Y == 0;
    CloseHandle(scratch);
    return interprets;
}

bool writeAll(HANDLE out, std::string_view bytes, std::uint64_t& sent) {
    while (!bytes.empty()) {
        DWORD n = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        if (!WriteFile(out, bytes.data(), chunk, &n, nullptr) || n == 0) return false;
        sent += n;
        bytes.remove_prefix(n);
    }
    return true;
}

// Keys from a pipe that cannot be asked whether a byte waits (wine refuses PeekNamedPipe on a
// pipe from outside it), or from a device, read on a thread of their own: the poll must never
// wait. The thread may outlive the console, blocked in a read until the writer goes away or the
// process ends, so this is all it shares.
struct KeyQueue {
    std::mutex lock;
    std::deque<char> keys;
};

void readKeys(HANDLE input, const std::shared_ptr<KeyQueue>& queue) {
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        const std::lock_guard<std::mutex> hold(queue->lock);
        queue->keys.insert(queue->keys.end(), buffer, buffer + got);
    }
}

// What the console was before the run, and how to give it back; the console that holds it
// for the run registers it with the control handler.
struct Restore {
    HANDLE out = INVALID_HANDLE_VALUE;
    HANDLE in = INVALID_HANDLE_VALUE;
    bool outIsConsole = false;
    bool vt = false;
    DWORD outMode = 0;
    bool outModeChanged = false;
    DWORD inMode = 0;
    bool inModeChanged = false;
    WORD attribute = 0x07;
    CONSOLE_CURSOR_INFO cursor{};
    bool drawn = false;  // output has begun: colours and cursor were changed
    bool failed = false;
    // How a run ended from outside leaves the screen, prepared by the Console.
    std::string endingVt;
    bool endingKnown = false;
    COORD endingAt{};
};

// The control handler runs on a thread of its own while the run may be in the middle of a
// frame: both take `lock`, and once `ended` is set nothing more is drawn.
struct HeldConsole {
    std::mutex lock;
    const Restore* restore = nullptr;
    bool ended = false;
};

HeldConsole held;

// Colours, cursor and modes as they were; the modes last, so that whoever takes the console
// next finds it in order.
void giveBack(const Restore& r) {
    if (r.drawn && r.outIsConsole && !r.vt) {
        SetConsoleTextAttribute(r.out, r.attribute);
        SetConsoleCursorInfo(r.out, &r.cursor);
    }
    if (r.outModeChanged) SetConsoleMode(r.out, r.outMode);
    if (r.inModeChanged) SetConsoleMode(r.in, r.inMode);
}

// The run ends from outside: the cursor goes below the scene, as at a normal end, and the
// console is given back. Nothing is drawn after this.
void endEarly() {
    const std::lock_guard<std::mutex> hold(held.lock);
    const Restore* r = held.restore;
    if (r == nullptr || held.ended) return;
    held.ended = true;
    if (r->drawn && !r->failed && r->vt) {
        std::uint64_t ignored = 0;
        writeAll(r->out, r->endingVt, ignored);
    } else if (r->drawn && r->outIsConsole && r->endingKnown) {
        SetConsoleCursorPosition(r->out, r->endingAt);
    }
    giveBack(*r);
}

BOOL WINAPI onControl(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) endEarly();
    // The next handler, in the end the system's, ends the process as Ctrl-C always does.
    return FALSE;
}

std::terminate_handler previousTerminate = nullptr;

[[noreturn]] void onTerminate() {
    endEarly();
    // The previous handler says which exception escaped; it aborts by itself.
    if (previousTerminate != nullptr) previousTerminate();
    std::abort();
}

class WindowsConsole final : public Terminal {
public:
    WindowsConsole(HANDLE in, HANDLE out, bool takeOver, bool handleEvents, bool vtWanted) {
        pending = &resized;
        saved.out = out;
        saved.in = in;
        saved.outIsConsole = GetConsoleMode(out, &saved.outMode) != 0;
        if (saved.outIsConsole) {
            CONSOLE_SCREEN_BUFFER_INFO info{};
            GetConsoleScreenBufferInfo(out, &info);
            saved.attribute = info.wAttributes;
            GetConsoleCursorInfo(out, &saved.cursor);
            saved.vt = vtWanted && SetConsoleMode(out, saved.outMode | vtModes) && interpretsVt();
            // The API path never wraps: a write in the last column of the last row would
            // scroll the whole window up.
            const DWORD mode = saved.vt ? saved.outMode | vtModes
                                        : saved.outMode & ~static_cast<DWORD>(ENABLE_WRAP_AT_EOL_OUTPUT);
            SetConsoleMode(out, mode);
            saved.outModeChanged = mode != saved.outMode;
        } else {
            // A file, a pipe, NUL: the same bytes a terminal gets.
            saved.vt = true;
        }
        openInput(takeOver);
        if (takeOver && handleEvents) holdForTheRun();
        readWindow();
    }

    ~WindowsConsole() override {
        std::lock_guard<std::mutex> hold(held.lock);
        if (held.restore == &saved) {
            SetConsoleCtrlHandler(onControl, FALSE);
            std::set_terminate(previousTerminate);
            held.restore = nullptr;
            if (held.ended) return;
        }
        // A normal end has moved the cursor below the scene already; the VT bytes that give
        // the colours and cursor back went out with the last frame.
        giveBack(saved);
    }

    Size size() override { return {columns, rows}; }

    Events takeEvents() override {
        Events events;
        if (resized == 0) return events;
        resized = 0;
        events.resized = true;
        readWindow();
        return events;
    }

    bool takesVt() const override { return saved.vt; }

    std::uint64_t write(std::string_view bytes) override {
        // The API path asks in paint(), which comes first.
        if (saved.vt) noticeResize();
        std::uint64_t sent = 0;
        if (bytes.empty() || saved.failed) return sent;
        const std::lock_guard<std::mutex> hold(held.lock);
        if (endedByControl()) return sent;
        saved.drawn = true;
        // A pipe whose reader went away, a full disk: nothing more goes out.
        if (!writeAll(saved.out, bytes, sent)) saved.failed = true;
        return sent;
    }

    void paint(const Frame& frame) override {
        // Runs placed for the old window could land anywhere in the new one: the next frame
        // clears the window and paints it whole instead.
        if (noticeResize()) return;
        const std::lock_guard<std::mutex> hold(held.lock);
        if (endedByControl()) return;
        if (!frame.runs.empty() || frame.clearFirst) startDrawing();
        if (frame.clearFirst) {
            clearWindow();
            // Someone else may have drawn since: send the colour and the cursor anew.
            shownAttribute = unknownAttribute;
            cursorKnown = false;
        }
        for (const Frame::Run& run : frame.runs) {
            moveCursor(run.column, run.row);
            setAttribute(run.attribute);
            DWORD n = 0;
            WriteConsoleA(saved.out, run.text.data(), static_cast<DWORD>(run.text.size()), &n, nullptr);
            ++apiCalls;
            cursorColumn += static_cast<std::int32_t>(run.text.size());
            // In the last column the console's cursor stays put instead of wrapping.
            if (cursorColumn >= bufferColumns) cursorKnown = false;
        }
        setAttribute(frame.attribute);
        if (frame.cursor.known) moveCursor(frame.cursor.column, frame.cursor.row);
    }

    bool outputFailed() const override { return saved.failed; }

    void prepareEnding(const Ending& ending) override {
        const std::lock_guard<std::mutex> hold(held.lock);
        saved.endingVt = ending.vt;
        saved.endingKnown = ending.cursor.known;
        saved.endingAt = at(ending.cursor.column, ending.cursor.row);
    }

    char pollKey() override {
        if (pendingCodes > 0) return nextCode();
        if (inIsConsole) return pollConsole();
        if (inIsPipe) return pollPipe();
        if (keys) return pollQueue();
        if (inIsFile) return readFromFile();
        return 0;
    }

private:
    // The window's place and size; no window (a file or a pipe) has no limit.
    void readWindow() {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (saved.outIsConsole && GetConsoleScreenBufferInfo(saved.out, &info)) {
            window = info.srWindow;
            columns = window.Right - window.Left + 1;
            rows = window.Bottom - window.Top + 1;
            bufferColumns = info.dwSize.X - window.Left;
        }
    }

    // Cells count from the window's corner, as VT output counts them.
    COORD at(std::int32_t column, std::int32_t row) const {
        return {static_cast<SHORT>(window.Left + column), static_cast<SHORT>(window.Top + row)};
    }

    // The console tells of a new window size only through its input events, which only a
    // manual run reads: asked once a frame instead.
    bool noticeResize() {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (!saved.outIsConsole) return false;
        if (!saved.vt) ++apiCalls;
        if (!GetConsoleScreenBufferInfo(saved.out, &info)) return false;
        if (info.srWindow.Right - info.srWindow.Left + 1 != columns ||
            info.srWindow.Bottom - info.srWindow.Top + 1 != rows) {
            resized = 1;
        }
        return resized != 0;
    }

    // To the console's own colours, as a VT terminal clears to its own.
    void clearWindow() {
        DWORD n = 0;
        for (std::int32_t r = 0; r < rows; ++r) {
            FillConsoleOutputCharacterA(saved.out, ' ', static_cast<DWORD>(columns), at(0, r), &n);
            FillConsoleOutputAttribute(saved.out, saved.attribute, static_cast<DWORD>(columns), at(0, r), &n);
        }
    }

    bool endedByControl() const { return held.restore == &saved && held.ended; }

    // The first drawing of the run hides the cursor until the console is given back.
    void startDrawing() {
        if (saved.drawn) return;
        saved.drawn = true;
        CONSOLE_CURSOR_INFO hidden = saved.cursor;
        hidden.bVisible = FALSE;
        SetConsoleCursorInfo(saved.out, &hidden);
    }

    void moveCursor(std::int32_t column, std::int32_t row) {
        if (cursorKnown && cursorColumn == column && cursorRow == row) return;
        SetConsoleCursorPosition(saved.out, at(column, row));
        ++apiCalls;
        cursorKnown = true;
        cursorColumn = column;
        cursorRow = row;
    }

    void setAttribute(std::int32_t a) {
        if (a == shownAttribute) return;
        SetConsoleTextAttribute(saved.out, a == Frame::terminalColours ? saved.attribute : static_cast<WORD>(a));
        ++apiCalls;
        shownAttribute = a;
    }

    void holdForTheRun() {
        const std::lock_guard<std::mutex> hold(held.lock);
        if (held.restore != nullptr) return;
        held.restore = &saved;
        held.ended = false;
        SetConsoleCtrlHandler(onControl, TRUE);
        previousTerminate = std::set_terminate(onTerminate);
    }

    void openInput(bool takeOver) {
        const HANDLE in = saved.in;
        if (in == INVALID_HANDLE_VALUE || in == nullptr) return;
        DWORD mode = 0;
        if (GetConsoleMode(in, &mode)) {
            inIsConsole = true;
            if (!takeOver) return;
            // Keys one by one without echo; processed input keeps Ctrl-C a control event.
            saved.inMode = mode;
            saved.inModeChanged =
                SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) != 0;
        } else if (GetFileType(in) == FILE_TYPE_DISK) {
            // A read from a file returns at once.
            inIsFile = true;
        } else if (DWORD waiting = 0; PeekNamedPipe(in, nullptr, 0, nullptr, &waiting, nullptr)) {
            // Asked at each poll: bytes already in the pipe are that tick's key, however the
            // threads are scheduled.
            inIsPipe = true;
        } else {
            keys = std::make_shared<KeyQueue>();
            std::thread(readKeys, in, keys).detach();
        }
    }

    char pollPipe() {
        DWORD waiting = 0;
        if (inputEnded || !PeekNamedPipe(saved.in, nullptr, 0, nullptr, &waiting, nullptr)) {
            // The writer went away and the pipe is empty: the end of the keys.
            inputEnded = true;
            return 0;
        }
        if (waiting == 0) return 0;
        return readFromFile();
    }

    char pollQueue() {
        const std::lock_guard<std::mutex> hold(keys->lock);
        if (keys->keys.empty()) return 0;
        const char key = keys->keys.front();
        keys->keys.pop_front();
        return key;
    }

    char readFromFile() {
        char key = 0;
        DWORD got = 0;
        if (inputEnded || !ReadFile(saved.in, &key, 1, &got, nullptr) || got == 0) {
            inputEnded = true;
            return 0;
        }
        return key;
    }

    // As the C runtime's key poll: a key press gives its character; a key without one (arrows,
    // function keys) gives a lead code, 0xE0 or 0, and then its scan code, one code a poll.
    // Releases, lone modifiers, mouse, focus and window events are no keys.
    char pollConsole() {
        DWORD waiting = 0;
        while (GetNumberOfConsoleInputEvents(saved.in, &waiting) && waiting > 0) {
            INPUT_RECORD record{};
            DWORD got = 0;
            if (!ReadConsoleInputA(saved.in, &record, 1, &got) || got == 0) return 0;
            if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
            const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
            if (key.uChar.AsciiChar != 0) {
                codes[0] = key.uChar.AsciiChar;
                codeCount = 1;
            } else if (!isModifier(key.wVirtualKeyCode)) {
                codes[0] = static_cast<char>((key.dwControlKeyState & ENHANCED_KEY) != 0 ? 0xE0 : 0);
                codes[1] = static_cast<char>(key.wVirtualScanCode);
                // The runtime gives F11 and F12 codes of their own.
                if (key.wVirtualKeyCode == VK_F11 || key.wVirtualKeyCode == VK_F12) {
                    codes[0] = static_cast<char>(0xE0);
                    codes[1] = static_cast<char>(key.wVirtualKeyCode == VK_F11 ? 0x85 : 0x86);
                }
                codeCount = 2;
            } else {
                continue;
            }
            pendingCodes = codeCount * std::max<int>(key.wRepeatCount, 1);
            return nextCode();
        }
        return 0;
    }

    static bool isModifier(WORD key) {
        switch (key) {
        case VK_SHIFT:
        case VK_CONTROL:
        case VK_MENU:
        case VK_CAPITAL:
        case VK_NUMLOCK:
        case VK_SCROLL:
        case VK_LWIN:
        case VK_RWIN:
            return true;
        default:
            return false;
        }
    }

    char nextCode() {
        const int index = codeCount - 1 - (pendingCodes - 1) % codeCount;
        --pendingCodes;
        return codes[index];
    }

    Restore saved;
    std::atomic<int> resized{0};

    // The window: its corner in the screen buffer and its size.
    SMALL_RECT window{};
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    std::int32_t bufferColumns = 0;  // from the window's left edge
    // The API path's cursor and attribute as the console has them.
    bool cursorKnown = false;
    std::int32_t cursorColumn = 0;
    std::int32_t cursorRow = 0;
    static constexpr std::int32_t unknownAttribute = -2;
    std::int32_t shownAttribute = Frame::terminalColours;

    bool inIsConsole = false;
    bool inIsFile = false;
    bool inIsPipe = false;
    bool inputEnded = false;
    std::shared_ptr<KeyQueue> keys;
    // The codes of the last key press not yet taken.
    char codes[2] = {0, 0};
    int codeCount = 1;
    int pendingCodes = 0;
};

}  // namespace

std::uint64_t windowsConsoleCalls() { return apiCalls; }

std::unique_ptr<Terminal> openTerminal(const TerminalOptions& options) {
    const auto handle = [](int fd) {
        return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    };
    return std::make_unique<WindowsConsole>(handle(options.inFd), handle(options.outFd), options.takeOver,
                                            options.handleSignals, options.vt);
}

}  // namespace roadsim
