#pragma once
// What a program writes to a pseudo-terminal, read on the master side. The kernel hands the
// bytes on to the master asynchronously, so "the program has written it" does not mean "it can
// be read yet": sync() reads up to a marker written after the program's output, which arrives
// only after all of it.

#include <string>

namespace roadsim {

class PtyOutput {
public:
    // Reads from `master`; writes its markers through a descriptor of its own on the slave side.
    explicit PtyOutput(int master);
    ~PtyOutput();
    PtyOutput(const PtyOutput&) = delete;
    PtyOutput& operator=(const PtyOutput&) = delete;

    // Waits up to timeoutMs for output; gives what came, which may be nothing.
    std::string poll(int timeoutMs);
    // Everything written to the slave side before this call and not given out yet. Throws when
    // it has not arrived within thirty seconds.
    std::string sync();

private:
    void readSome(int timeoutMs);

    int master;
    int writer = -1;
    std::string pending;  // read, not given out yet
};

}  // namespace roadsim
