#include "cast_file.hpp"

#include <pybind11/pybind11.h>

#include <cerrno>

namespace roadsim::python {

namespace py = pybind11;

namespace {

[[noreturn]] void raiseOsError(int error, const std::string& path) {
    // OSError picks its subclass from errno: FileNotFoundError, PermissionError, ...
    errno = error != 0 ? error : EIO;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
}

}  // namespace

CastFile::CastFile(const std::string& path, int columns, int rows, std::chrono::milliseconds pause)
    : path(path) {
    errno = 0;
    file.open(path, std::ios::binary | std::ios::trunc);
    if (!file) raiseOsError(errno, path);
    // Every event is inserted whole and reaches the file at once.
    file.setf(std::ios::unitbuf);
    recording = std::make_unique<CastRecording>(file, columns, rows, pause);
    noteFailure();
    if (failure != 0) raiseOsError(failure, path);
}

CastFile::~CastFile() {
    if (ended) return;
    try {
        recording->end(true);
    } catch (...) {
        // Only a failed allocation can land here; the file keeps its whole lines.
    }
}

void CastFile::draw(const State& state, std::size_t otherCars) {
    recording->setOtherCars(otherCars);
    recording->draw(state);
    noteFailure();
}

void CastFile::end(bool paused) {
    ended = true;
    recording->end(paused);
    noteFailure();
    file.close();
    noteFailure();
    if (file.fail()) raiseOsError(failure, path);
}

void CastFile::noteFailure() {
    if (failure == 0 && !file) failure = errno != 0 ? errno : EIO;
}

}  // namespace roadsim::python
