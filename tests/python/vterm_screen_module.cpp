// vterm_screen: the tests' terminal emulator (libvterm) for the Python tests, which read the
// terminal program's output with it as the C++ tests do. Built for the tests only.

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "support/vterm_screen.hpp"

namespace py = pybind11;

PYBIND11_MODULE(vterm_screen, m) {
    m.doc() = "Terminal output bytes read back as a screen, for the tests.";
    // The screen that `output` leaves on a fresh terminal of this size: its rows, each followed
    // by a new line, and whether the cursor is visible.
    m.def("decode", [](const py::bytes& output, int columns, int rows) {
        roadsim::VtermScreen screen(columns, rows);
        screen.feed(std::string_view(output));
        std::string text;
        for (int row = 0; row < rows; ++row) text += screen.text(row) + '\n';
        return py::make_tuple(text, screen.cursorVisible());
    });
}
