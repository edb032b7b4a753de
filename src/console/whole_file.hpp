#pragma once
// A file read whole, up to a bound, giving up when asked to: a device that never ends, a FIFO
// whose writer never comes or a pipe that trickles can neither fill the memory nor outlast a
// stop. Knows nothing of what the file holds.

#include <cstddef>
#include <functional>
#include <string>

namespace roadsim {

// Reads `file` ("-": standard input) into `text`, opening it once. Returns 0, or why it could not
// as an errno value: EISDIR for a directory, EFBIG once more than `limit` bytes came, EINTR when
// `stop` (asked while waiting, several times a second) said so.
int readWholeFile(const std::string& file, std::string& text, std::size_t limit,
                  const std::function<bool()>& stop);

}  // namespace roadsim
