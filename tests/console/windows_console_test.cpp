// The Console on a Windows console: the screen each output path leaves, read back from the
// console's screen buffer; keys from console input events, a pipe and a file; the console's
// modes, colours and cursor as they were once the console is gone.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "support/scratch_dir.hpp"

namespace roadsim {
namespace {

// A screen buffer of its own, never shown, of a given size, its window the whole of it.
class ScreenBuffer {
public:
    ScreenBuffer(int columns, int rows)
        : handle(CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr)) {
        if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("no console: run under a console");
        resize(columns, rows);
        fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY);
    }
    ~ScreenBuffer() { _close(fd); }
    ScreenBuffer(const ScreenBuffer&) = delete;
    ScreenBuffer& operator=(const ScreenBuffer&) = delete;

    // The window first when shrinking, the buffer first when growing: the window never
    // reaches past the buffer.
    void resize(int columns, int rows) {
        const SMALL_RECT tiny{0, 0, 0, 0};
        SetConsoleWindowInfo(handle, TRUE, &tiny);
        SetConsoleScreenBufferSize(handle, {static_cast<SHORT>(columns), static_cast<SHORT>(rows)});
        const SMALL_RECT whole{0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows - 1)};
        SetConsoleWindowInfo(handle, TRUE, &whole);
        width = columns;
        height = rows;
    }

    int descriptor() const { return fd; }
    HANDLE console() const { return handle; }
    int columns() const { return width; }
    int rows() const { return height; }

    std::vector<CHAR_INFO> cells() const {
        std::vector<CHAR_INFO> out(static_cast<std::size_t>(width * height));
        SMALL_RECT area{0, 0, static_cast<SHORT>(width - 1), static_cast<SHORT>(height - 1)};
        ReadConsoleOutputA(handle, out.data(), {static_cast<SHORT>(width), static_cast<SHORT>(height)}, {0, 0},
                           &area);
        return out;
    }
    CONSOLE_SCREEN_BUFFER_INFO info() const {
        CONSOLE_SCREEN_BUFFER_INFO i{};
        GetConsoleScreenBufferInfo(handle, &i);
        return i;
    }
    // Text written as a program before the run would have left it.
    void writeAt(int column, int row, WORD attribute, const std::string& text) {
        SetConsoleCursorPosition(handle, {static_cast<SHORT>(column), static_cast<SHORT>(row)});
        SetConsoleTextAttribute(handle, attribute);
        DWORD n = 0;
        WriteConsoleA(handle, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    }

private:
    HANDLE handle;
    int fd = -1;
    int width = 0;
    int height = 0;
};

// The screen as the calls, made one by one on a console of the window's size, leave it.
class LiteralScreen {
public:
    LiteralScreen(std::vector<CHAR_INFO> before, int columns, int rows, WORD attribute)
        : cells(std::move(before)), columns(columns), rows(rows), attribute(attribute) {}

    void setCursor(int c, int r) {
        column = c;
        row = r;
    }
    void setAttribute(std::uint16_t a) { attribute = a & 0xFF; }
    void write(char ch) {
        if (column >= 0 && column < columns && row >= 0 && row < rows) {
            CHAR_INFO& cell = cells[static_cast<std::size_t>(row * columns + column)];
            cell.Char.AsciiChar = ch >= 0x20 && ch <= 0x7e ? ch : '?';
            cell.Attributes = attribute;
        }
        ++column;
    }
    void clear(WORD blank) {
        for (CHAR_INFO& cell : cells) {
            cell.Char.AsciiChar = ' ';
            cell.Attributes = blank;
        }
    }

    // Where the screen differs, up to a few cells; "" when it is the same.
    std::string difference(const std::vector<CHAR_INFO>& screen) const {
        std::ostringstream found;
        int shown = 0;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (screen[i].Char.AsciiChar == cells[i].Char.AsciiChar && screen[i].Attributes == cells[i].Attributes) {
                continue;
            }
            if (shown++ >= 5) continue;
            found << "(" << i % static_cast<std::size_t>(columns) << ", " << i / static_cast<std::size_t>(columns)
                  << "): '" << screen[i].Char.AsciiChar << "' " << screen[i].Attributes << " instead of '"
                  << cells[i].Char.AsciiChar << "' " << cells[i].Attributes << "\n";
        }
        return found.str();
    }

private:
    std::vector<CHAR_INFO> cells;
    int columns;
    int rows;
    int column = 0;
    int row = 0;
    WORD attribute;
};

Console::Options onBuffer(const ScreenBuffer& buffer, bool consoleApi, int inFd = -1) {
    Console::Options options;
    options.outFd = buffer.descriptor();
    options.inFd = inFd;
    options.takeOverTerminal = false;
    options.consoleApi = consoleApi;
    return options;
}

// A frame as the renderer makes it: everything in place again (outlines, a label, signs), marks
// that move, cells off the window and past its edge, and characters no cell can show.
template <typename Screen>
void drawFrame(Screen& screen, int frame, std::mt19937& random, int columns, int rows) {
    std::uniform_int_distribution<int> column(-3, columns + 4);
    std::uniform_int_distribution<int> row(-3, rows + 4);
    screen.setCursor(1, 1);
    for (const char c : std::to_string(frame)) screen.write(c);
    for (int c = 1; c < columns + 3; ++c) {
        screen.setAttribute(15);
        screen.setCursor(c, 3);
        screen.write('-');
        screen.setCursor(c, rows - 2);
        screen.write('-');
    }
    const std::uint16_t colours[] = {10, 12, 13, 14, 15, 0x4F, 0x1E, 0x107};
    for (int mark = 0; mark < 12; ++mark) {
        screen.setAttribute(colours[static_cast<std::size_t>(mark) % std::size(colours)]);
        screen.setCursor(column(random), row(random));
        screen.write("o@TBF\t\x7f"[mark % 7]);
        screen.write('x');
    }
    screen.setAttribute(15);
}

struct Path {
    const char* name;
    bool consoleApi;
};

class OutputPath : public testing::TestWithParam<Path> {};

// Wine's console takes the VT mode but shows the bytes as text: there the VT path falls back to
// the API, and only a real Windows console shows the VT path's own screen here.
TEST_P(OutputPath, EveryFrameLeavesTheScreenTheCallsMake) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        ScreenBuffer buffer(60, 20);
        // What was there before the run stays where no frame draws.
        buffer.writeAt(5, 2, 0x07, "earlier text");
        buffer.writeAt(40, 17, 0x1B, "more");
        const WORD before = buffer.info().wAttributes;
        LiteralScreen literal(buffer.cells(), buffer.columns(), buffer.rows(), before);
        std::mt19937 forConsole(seed);
        std::mt19937 forLiteral(seed);
        {
            Console console(onBuffer(buffer, GetParam().consoleApi));
            for (int frame = 0; frame < 20; ++frame) {
                drawFrame(console, frame, forConsole, buffer.columns(), buffer.rows());
                drawFrame(literal, frame, forLiteral, buffer.columns(), buffer.rows());
                console.flush();
                ASSERT_EQ(literal.difference(buffer.cells()), "") << "frame " << frame;
            }
        }
        EXPECT_EQ(buffer.info().wAttributes, before) << "the console's attribute is given back";
    }
}

// A smaller window after a frame: the next frame clears it and draws every cell drawn so far,
// as a fresh console of the new size would show the whole run.
TEST_P(OutputPath, ANewWindowSizeIsClearedAndDrawnAfresh) {
    ScreenBuffer buffer(60, 20);
    const WORD blank = buffer.info().wAttributes;
    std::mt19937 forConsole(7);
    Console console(onBuffer(buffer, GetParam().consoleApi));
    drawFrame(console, 0, forConsole, 60, 20);
    console.flush();

    buffer.resize(40, 12);
    buffer.writeAt(0, 5, 0x4E, "left behind by a reflow");
    for (int frame = 1; frame < 3; ++frame) {
        drawFrame(console, frame, forConsole, 40, 12);
        console.flush();
    }
    std::mt19937 forFresh(7);
    LiteralScreen fresh(buffer.cells(), 40, 12, blank);
    fresh.clear(blank);
    for (int frame = 0; frame < 3; ++frame) drawFrame(fresh, frame, forFresh, frame == 0 ? 60 : 40, frame == 0 ? 20 : 12);
    EXPECT_EQ(fresh.difference(buffer.cells()), "");
}

INSTANTIATE_TEST_SUITE_P(Paths, OutputPath,
                         testing::Values(Path{"ConsoleApi", true}, Path{"VtWhereTheConsoleTakesIt", false}),
                         [](const testing::TestParamInfo<Path>& info) { return std::string(info.param.name); });

// Console input events, written into the console the test runs in.
class ConsoleKeys : public testing::Test {
protected:
    void SetUp() override {
        input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(input, INVALID_HANDLE_VALUE) << "no console: run under a console";
        FlushConsoleInputBuffer(input);
        inFd = _open_osfhandle(reinterpret_cast<intptr_t>(input), _O_RDONLY);
    }
    void TearDown() override { _close(inFd); }

    static INPUT_RECORD key(bool down, char c, WORD virtualKey, WORD scan, DWORD state = 0, WORD repeat = 1) {
        INPUT_RECORD record{};
        record.EventType = KEY_EVENT;
        record.Event.KeyEvent.bKeyDown = down;
        record.Event.KeyEvent.wRepeatCount = repeat;
        record.Event.KeyEvent.wVirtualKeyCode = virtualKey;
        record.Event.KeyEvent.wVirtualScanCode = scan;
        record.Event.KeyEvent.uChar.AsciiChar = c;
        record.Event.KeyEvent.dwControlKeyState = state;
        return record;
    }
    void send(const std::vector<INPUT_RECORD>& records) {
        DWORD written = 0;
        ASSERT_TRUE(WriteConsoleInputA(input, records.data(), static_cast<DWORD>(records.size()), &written));
        ASSERT_EQ(written, records.size());
    }

    // Wine's console puts a Ctrl-C of its own into the input once a program has written input
    // events (wine 8): taken as noise there, never on Windows.
    static char poll(Console& console) {
        static const bool underWine =
            GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
        char key = console.pollKey();
        if (underWine && key == 3) key = console.pollKey();
        return key;
    }

    HANDLE input = INVALID_HANDLE_VALUE;
    int inFd = -1;
};

TEST_F(ConsoleKeys, OneCodeAPollAsTheRuntimesKeyPollGivesThem) {
    ScreenBuffer buffer(40, 10);
    Console console(onBuffer(buffer, true, inFd));
    EXPECT_EQ(poll(console), 0) << "nothing typed yet";
    INPUT_RECORD mouse{};
    mouse.EventType = MOUSE_EVENT;
    send({
        key(true, 'w', 'W', 0x11),
        key(false, 'w', 'W', 0x11),
        key(true, 0, VK_SHIFT, 0x2A),
        mouse,
        key(true, 'E', 'E', 0x12, SHIFT_PRESSED),
        key(true, 0, VK_UP, 0x48, ENHANCED_KEY),
        key(true, 0, VK_F1, 0x3B),
        key(true, 0, VK_F11, 0x57),
        key(true, 'q', 'Q', 0x10, 0, 2),
    });
    const char expected[] = {'w', 'E', static_cast<char>(0xE0), 0x48, 0, 0x3B, static_cast<char>(0xE0),
                             static_cast<char>(0x85), 'q', 'q'};
    for (const char code : expected) EXPECT_EQ(poll(console), code);
    // Everything is taken: the poll answers at once with no key.
    EXPECT_EQ(poll(console), 0);
    EXPECT_EQ(poll(console), 0);
}

TEST_F(ConsoleKeys, TheRunTakesKeysOneByOneAndGivesEverythingBack) {
    DWORD inBefore = 0;
    GetConsoleMode(input, &inBefore);
    ScreenBuffer buffer(40, 10);
    DWORD outBefore = 0;
    GetConsoleMode(buffer.console(), &outBefore);
    CONSOLE_CURSOR_INFO cursorBefore{};
    GetConsoleCursorInfo(buffer.console(), &cursorBefore);
    ASSERT_TRUE(cursorBefore.bVisible);
    const WORD attributeBefore = buffer.info().wAttributes;
    {
        Console::Options options = onBuffer(buffer, true, inFd);
        options.takeOverTerminal = true;
        Console console(options);
        console.setAttribute(0x4E);
        console.setCursor(3, 3);
        console.write('@');
        console.flush();

        DWORD during = 0;
        GetConsoleMode(input, &during);
        EXPECT_EQ(during & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT), 0u);
        EXPECT_NE(during & ENABLE_PROCESSED_INPUT, 0u) << "Ctrl-C must stay a control event";
        CONSOLE_CURSOR_INFO cursor{};
        GetConsoleCursorInfo(buffer.console(), &cursor);
        EXPECT_FALSE(cursor.bVisible);
    }
    DWORD inAfter = 0;
    GetConsoleMode(input, &inAfter);
    EXPECT_EQ(inAfter, inBefore);
    DWORD outAfter = 0;
    GetConsoleMode(buffer.console(), &outAfter);
    EXPECT_EQ(outAfter, outBefore);
    CONSOLE_CURSOR_INFO cursorAfter{};
    GetConsoleCursorInfo(buffer.console(), &cursorAfter);
    EXPECT_TRUE(cursorAfter.bVisible);
    EXPECT_EQ(cursorAfter.dwSize, cursorBefore.dwSize);
    EXPECT_EQ(buffer.info().wAttributes, attributeBefore);
}

// Keys typed faster than the ticks wait for later polls, one byte each: the bytes in the pipe
// when a poll asks are there for it at once, an empty pipe is no key without a wait, and so is
// the end of the input.
TEST(PipedKeys, OneByteAPollInOrderThenNoKey) {
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    DWORD written = 0;
    WriteFile(writeEnd, "we", 2, &written, nullptr);
    const int inFd = _open_osfhandle(reinterpret_cast<intptr_t>(readEnd), _O_RDONLY);
    ScreenBuffer buffer(40, 10);
    Console console(onBuffer(buffer, true, inFd));
    for (int run = 0; run < 200; ++run) {
        EXPECT_EQ(console.pollKey(), 'w');
        EXPECT_EQ(console.pollKey(), 'e');
        EXPECT_EQ(console.pollKey(), 0);
        WriteFile(writeEnd, "we", 2, &written, nullptr);
    }
    WriteFile(writeEnd, ".q", 2, &written, nullptr);
    CloseHandle(writeEnd);
    EXPECT_EQ(console.pollKey(), 'w');
    EXPECT_EQ(console.pollKey(), 'e');
    EXPECT_EQ(console.pollKey(), '.');
    EXPECT_EQ(console.pollKey(), 'q');
    EXPECT_EQ(console.pollKey(), 0);
    EXPECT_EQ(console.pollKey(), 0);
}

TEST(FileKeys, OneByteAPollInOrderThenNoKey) {
    ScratchDir dir;
    dir.write("keys.txt", "ad");
    const int inFd = _open((dir.path() / "keys.txt").string().c_str(), _O_RDONLY | _O_BINARY);
    ASSERT_GE(inFd, 0);
    {
        ScreenBuffer buffer(40, 10);
        Console console(onBuffer(buffer, true, inFd));
        EXPECT_EQ(console.pollKey(), 'a');
        EXPECT_EQ(console.pollKey(), 'd');
        EXPECT_EQ(console.pollKey(), 0);
        EXPECT_EQ(console.pollKey(), 0);
    }
    _close(inFd);
}

// Ctrl-Break ends a run that holds the console: a child of this test draws on it, in a process
// group of its own so that the event reaches the child alone.
constexpr const char* childVariable = "ROADSIM_TEST_CHILD";

HANDLE openConsole(const char* name) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// Runs in the child only: a run on the console, drawing until it is ended from outside.
TEST(ControlEvents, Child) {
    if (std::getenv(childVariable) == nullptr) GTEST_SKIP() << "the child of the Ctrl-Break test";
    Console::Options options;
    options.outFd = _open_osfhandle(reinterpret_cast<intptr_t>(openConsole("CONOUT$")), _O_WRONLY);
    options.inFd = _open_osfhandle(reinterpret_cast<intptr_t>(openConsole("CONIN$")), _O_RDONLY);
    options.consoleApi = true;
    Console console(options);
    // Ended by the test's Ctrl-Break long before: this only keeps a forgotten child from running on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    for (int frame = 0; std::chrono::steady_clock::now() < deadline; ++frame) {
        console.setAttribute(0x4E);
        console.setCursor(2, 2);
        for (const char c : "run " + std::to_string(frame % 10)) console.write(c);
        console.flush();
        Sleep(10);
    }
}

TEST(ControlEvents, CtrlBreakLeavesTheCursorBelowTheSceneAndTheConsoleAsFound) {
    const HANDLE out = openConsole("CONOUT$");
    const HANDLE in = openConsole("CONIN$");
    ASSERT_NE(out, INVALID_HANDLE_VALUE) << "no console: run under a console";
    DWORD outBefore = 0;
    DWORD inBefore = 0;
    GetConsoleMode(out, &outBefore);
    GetConsoleMode(in, &inBefore);
    CONSOLE_SCREEN_BUFFER_INFO before{};
    GetConsoleScreenBufferInfo(out, &before);

    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string command = std::string("\"") + self + "\" --gtest_filter=ControlEvents.Child";
    SetEnvironmentVariableA(childVariable, "1");
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP,
                                        nullptr, nullptr, &startup, &child);
    SetEnvironmentVariableA(childVariable, nullptr);
    ASSERT_TRUE(started);

    // The run has begun once its first frame is on the screen.
    const auto drawn = [&] {
        CHAR_INFO cell{};
        SMALL_RECT area{static_cast<SHORT>(before.srWindow.Left + 2), static_cast<SHORT>(before.srWindow.Top + 2),
                        static_cast<SHORT>(before.srWindow.Left + 2), static_cast<SHORT>(before.srWindow.Top + 2)};
        ReadConsoleOutputA(out, &cell, {1, 1}, {0, 0}, &area);
        return cell.Char.AsciiChar == 'r' && cell.Attributes == 0x4E;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!drawn() && std::chrono::steady_clock::now() < deadline) Sleep(10);
    ASSERT_TRUE(drawn());
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child.dwProcessId)) {
        TerminateProcess(child.hProcess, 1);
        WaitForSingleObject(child.hProcess, INFINITE);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
        // Wine 8 sends no control event from a program; there the end-to-end tests type
        // Ctrl-C on the terminal, which reaches the same handler.
        GTEST_SKIP() << "this console sends no control event from a program";
    }
    EXPECT_EQ(WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);

    CONSOLE_SCREEN_BUFFER_INFO after{};
    GetConsoleScreenBufferInfo(out, &after);
    const int rows = before.srWindow.Bottom - before.srWindow.Top + 1;
    EXPECT_EQ(after.dwCursorPosition.X - after.srWindow.Left, 1);
    EXPECT_EQ(after.dwCursorPosition.Y - after.srWindow.Top, std::min(30, rows - 1));
    EXPECT_EQ(after.wAttributes, before.wAttributes);
    CONSOLE_CURSOR_INFO cursor{};
    GetConsoleCursorInfo(out, &cursor);
    EXPECT_TRUE(cursor.bVisible);
    DWORD outAfter = 0;
    DWORD inAfter = 0;
    GetConsoleMode(out, &outAfter);
    GetConsoleMode(in, &inAfter);
    EXPECT_EQ(outAfter, outBefore);
    EXPECT_EQ(inAfter, inBefore);
    CloseHandle(in);
    CloseHandle(out);
}

}  // namespace
}  // namespace roadsim
