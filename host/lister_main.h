#pragma once

// The lister's own side: the main function of `qev-host list <socket> <parent>` (what it
// does, and the host's side of it, are in host/lister.h).

#include <string_view>

namespace qev {

// The word that starts the lister, and its main function, given the host's arguments.
inline constexpr std::string_view listerMode = "list";
int listerMain(int argc, char** argv);

}  // namespace qev
