#pragma once
// What a Console draws on: owns the terminal for the run (its modes; the signals or console
// events that end, stop or resize the run) and moves its bytes and keys. Each platform
// implements it in a file of its own (posix_terminal.cpp; the Windows console's file), chosen
// by openTerminal; MemoryTerminal keeps the screen in memory. The rest of this folder is
// platform-free and shared by all.
//
// How the Console drives it:
// - on every call it asks eventsPending() (a flag, no call); when set, takeEvents() and, after
//   a resize, size() again;
// - at a frame's end it paints the cell buffer's diff: as VT bytes through write() when
//   takesVt(), else as the same runs through paint(); write() with no bytes when nothing
//   changed; outputFailed() after each frame;
// - prepareEnding() once at the start and again after each resize;
// - pollKey() once per tick; the destructor gives the terminal back.
// Literal output (a measuring baseline) is always VT bytes through write().

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "console/frame.hpp"

namespace roadsim {

class Terminal {
public:
    static_assert(std::atomic<int>::is_always_lock_free, "signal handlers set the event flag");

    struct Size {
        std::int32_t columns = 0;  // 0: not a terminal, no limit
        std::int32_t rows = 0;
    };
    // What happened to the screen behind the console's back since the last takeEvents().
    struct Events {
        // The size may have changed and the terminal may have reflowed what it showed.
        bool resized = false;
        // The run came back from a stop (Ctrl-Z): the terminal's colours were reset and
        // the cursor shown again meanwhile, and the shell may have written to the screen.
        bool resumed = false;
    };

    Terminal() = default;
    // Gives the terminal back as it was found: modes, handlers.
    virtual ~Terminal() = default;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    virtual Size size() = 0;
    // Nonzero while events wait for takeEvents(); set by a signal handler or by the backend.
    // A lock-free atomic, which a signal handler may set on any thread.
    const std::atomic<int>& eventFlag() const { return *pending; }
    bool eventsPending() const { return pending->load(std::memory_order_acquire) != 0; }
    virtual Events takeEvents() = 0;

    // True: the output takes VT bytes, and a frame is sent with write(). False: a console
    // without VT processing, which gets the frame's runs through paint() instead.
    virtual bool takesVt() const { return true; }
    // Writes a frame of bytes, all of it, in as few calls as the output allows; returns how
    // many went out. Also called with no bytes at a frame that changed nothing, so that the
    // backend can notice a reader that went away.
    virtual std::uint64_t write(std::string_view bytes) = 0;
    // The API path (only when takesVt() is false): the clear when frame.clearFirst (the whole
    // screen blank in the console's own colours); for each run, the cursor to its first cell,
    // its attribute, and one write of its text; then the frame's attribute and cursor
    // (Windows: SetConsoleCursorPosition, SetConsoleTextAttribute, one WriteConsole per run).
    // The backend shows its own cursor and colours again when it is given back.
    virtual void paint(const Frame&) {}
    // True once the output has failed for good (its reader went away); nothing more is sent.
    virtual bool outputFailed() const = 0;
    // Why it failed, as an errno value; 0 while it has not, or where the backend cannot say.
    virtual int outputError() const { return 0; }

    // How to leave the screen when the run is ended or stopped from outside (a signal, Ctrl-C,
    // Ctrl-Break, the window closed), where no console code can run: as a normal end leaves
    // it, the cursor on `cursor` (when known, already clamped onto the screen), the terminal's
    // colours, the cursor shown. `vt` says the same in VT bytes, cancelling any sequence cut in
    // half; a console API path uses `cursor`. The backend keeps a copy that its handlers can
    // read at any moment, and writes it only when output has begun and has not failed.
    struct Ending {
        std::string_view vt;
        Frame::Cursor cursor;
    };
    virtual void prepareEnding(const Ending& ending) = 0;

    // The next waiting input byte, or 0. Never waits.
    virtual char pollKey() = 0;

protected:
    // Points at the backend's event flag; a backend that never has events leaves it here.
    const std::atomic<int>* pending = &noEvents;

private:
    static inline const std::atomic<int> noEvents{0};
};

// Which platform terminal openTerminal opens, and how it is held.
struct TerminalOptions {
    int inFd = 0;  // -1: no keys
    int outFd = 1;
    // Taken over for the run (keys one by one, unechoed; given back at the end) when no other
    // console holds it; else only written to and read from.
    bool takeOver = true;
    // While taken over, the process's handlers for the signals (Windows: console events) that
    // end, stop or resize the run, and std::terminate's, give the terminal back on the way out.
    // A library inside another program leaves them to that program, which gives the terminal
    // back by destroying the console; a resize is then noticed by asking the size each frame.
    bool handleSignals = true;
    // False: a Windows console is drawn through its API even where it interprets VT.
    bool vt = true;
};

// The platform's terminal: the POSIX terminal, or the Windows console.
std::unique_ptr<Terminal> openTerminal(const TerminalOptions& options);

}  // namespace roadsim
