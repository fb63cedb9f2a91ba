#pragma once

// The scanner service on a driver host that is already connected: for the unit tests of the
// client's message rules (messages_test.cpp), which play the host at the other end of the
// socket. qev itself starts a host of its own (newDeviceBrowser in platform/scanner.h).

#include <memory>
#include <string>

#include "common/descriptor.h"
#include "platform/scanner.h"

namespace qev {

// newDeviceBrowser, with the host at the other end of `host` (a SOCK_SEQPACKET socket).
std::unique_ptr<DeviceBrowser> newDeviceBrowser(RunLoop& loop, Descriptor host, bool probe,
                                                const std::string& wanted = {});

}  // namespace qev
