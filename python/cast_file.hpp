#pragma once
// One episode recorded into a file as an asciinema recording (asciicast v2): whole lines on
// disk after every frame, so that a run cut short by a crash still leaves a file players read.

#include <chrono>
#include <cstddef>
#include <fstream>
#include <memory>
#include <string>

#include "engine/state.hpp"
#include "render/cast_recording.hpp"

namespace roadsim::python {

class CastFile {
public:
    // Creates (or empties) the file at `path` and writes the header; OSError when it cannot.
    CastFile(const std::string& path, int columns, int rows, std::chrono::milliseconds pause);
    // Ends the recording as cut short when end() was not called; never throws.
    ~CastFile();
    CastFile(const CastFile&) = delete;
    CastFile& operator=(const CastFile&) = delete;

    // `otherCars`: see App::setOtherCars.
    void draw(const State& state, std::size_t otherCars);
    // The bytes after the run (see CastRecording::end), then the file closed. OSError when any
    // write to it failed. Only once.
    void end(bool paused);

private:
    void noteFailure();

    std::string path;
    std::ofstream file;
    std::unique_ptr<CastRecording> recording;
    int failure = 0;  // errno of the first write that failed
    bool ended = false;
};

}  // namespace roadsim::python
