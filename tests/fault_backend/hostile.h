#pragma once

// What a hostile backend does to the process that loaded it: text on the frontend's standard
// output and error, signal dispositions reset, a crash, a call that never returns; and a record
// of what the frontend asked for, in a file a test reads afterwards.

#include <string>
#include <string_view>

#include "config.h"

namespace fault {

// Writes the device's `print` text and a line feed to file descriptors 1 and 2, if it has one.
void say(const Device& d);

// Appends `line` (which ends with a line feed) to the device's record file, if it has one.
// Uses only open, write and close, so a signal handler's sane_cancel may call it.
void note(const Device& d, std::string_view line);

// Sets SIGTERM, SIGINT and SIGPIPE back to their default actions.
void resetSignals();

// What a driver taken over by its device would try, in the call `call` (devices, open, read):
// reading a key planted under HOME, creating a file in HOME, running a program, keeping the
// right to gain privileges through one, and what a
// confined driver may still do, reading SANE's configuration and writing into ~/.sane. Each
// attempt and its result go to the record as `hostile CALL ATTEMPT RESULT`, RESULT `ok` or
// the error's name (`EACCES`).
void attack(const Device& d, std::string_view call);

// Whether the file at `path` can be opened and read; 0, or the error number.
int readable(const std::string& path);

// Ends the process as `how` says: SIGSEGV from a write through a null pointer, abort(), or
// exit(3).
[[noreturn]] void crash(Crash how);

// Never returns and ignores every call made meanwhile (a signal's default action still ends
// the process).
[[noreturn]] void hang();

}  // namespace fault
