#pragma once

// Standard input, output and error, whatever the caller left them. A program started with
// one of them closed (by a service manager, a daemon, `<&- >&-`) would hand descriptor 0, 1
// or 2 to the first file or socket it opens, and then write its output into that.

namespace qev {

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed, so that none of them is
// ever given to anything else. Called before anything else opens a descriptor; async-signal-
// safe, so that it can run before the C++ runtime is set up.
void openStandardStreams();

}  // namespace qev
