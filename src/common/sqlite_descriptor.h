// A read-only connection to a database file that the caller has already opened and checked: the engine reads
// that very open file through its descriptor, never the path again, so what was checked on the descriptor (a
// regular file, not a FIFO or a device swapped in after the check) holds for everything the connection reads.
//
// What the connection guarantees:
// - it never writes the file and never opens a journal, write-ahead log or shared-memory file beside it: a file
//   whose header names the write-ahead journal is read as it stands on disk (campaign files are written whole
//   by "VACUUM INTO" and renamed into place, so there is never a log to read beside them);
// - it holds the engine's shared lock while it reads (an open-file-description lock, which the engine's own
//   locks respect), so a program writing the file in place waits for the reading to end; on a file system
//   without such locks it reads without them;
// - other files the connection names (the target of "VACUUM INTO", temporary files) are the engine's usual
//   files on the file system.
// The descriptor is duplicated: the caller may close its own at once.
#pragma once

#include "common/sqlite.h"

namespace plumet::sql {

Result<Connection> open_read_only_descriptor(int fd);

}  // namespace plumet::sql
