#pragma once

// Moving a file without ever replacing another, on every file system. The kernel's
// renameat2(RENAME_NOREPLACE) does it in one step; file systems without it (FAT, exFAT, NTFS
// and network folders through FUSE, older network file systems) answer EINVAL, and many of
// those have no hard links either (EPERM). Then the target name is claimed first by creating
// it exclusively, and the file is renamed over that claim, which is qev's own empty file.
//
// The calls that differ from one file system to another come in, so that every combination
// can be tried on any one.

#include "common/error.h"

namespace qev {

struct MoveCalls {
  int (*renameNoReplace)(int source, const char* from, int target, const char* to);
  int (*link)(int source, const char* from, int target, const char* to);
};

// The system's own.
const MoveCalls& systemMoveCalls();

// Renames `from` in the folder `source` to `to` in `target` (AT_FDCWD: the working directory)
// without replacing anything that exists at `to`: then it fails with EEXIST and touches
// neither file. Tried in order: renameat2(RENAME_NOREPLACE), a hard link and the removal of
// `from`, a claim of `to` and a rename over it.
Outcome moveWith(const MoveCalls& calls, int source, const char* from, int target, const char* to);

}  // namespace qev
