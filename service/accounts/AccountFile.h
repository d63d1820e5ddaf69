// Account files on disk. A file is never rewritten in place: the new record
// goes to a temporary file beside it ("<file>.tmp", which no "*.dat" pattern
// matches), is flushed, and is renamed over the old file, so a crash or a
// full disk in the middle of a save leaves the old file whole. The ".bak"
// copy is the file as it was before the save.
//
// With a .bak copy, a save frees no disk blocks: the old .bak file becomes
// the temporary file and is overwritten, the old file is linked as the new
// .bak, and the temporary file is renamed over the old name. (Freeing
// blocks is what makes replacing files slow on file systems that discard
// freed blocks at once.) A crash in the middle of a save may lose the .bak
// copy, never the file itself.
//
// The general helper (common/AtomicFile.h) makes a new temporary file and
// flushes each file and its folder; account files need the .bak copy, the
// blocks kept, and one flush for a batch of many files instead.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zendral::service::account_file {

// Every call goes through the process's file system (common/FileSystem.h)
// and returns 0 or the errno of the step that failed.

// Reads a file into the buffer: the number of bytes read, at most the
// buffer's size (a buffer one byte longer than any valid file tells a file
// that is too long), or -1 when it cannot be read.
long read(const std::string& path, std::span<uint8_t> buffer);

std::string temporaryPath(const std::string& path);

// Writes the bytes to the temporary file of `path` (made from `bakPath`
// when not empty and the file exists); with `flush`, waits until they are
// on disk. A failure removes the temporary file.
int writeTemporary(const std::string& path, const std::string& bakPath, std::span<const uint8_t> bytes, bool flush);
// Keeps the current file as `bakPath` (when not empty and the file exists),
// then renames the temporary file over `path`. A failure removes the
// temporary file. The new name is on disk only after syncFolder.
int commit(const std::string& path, const std::string& bakPath);
void discardTemporary(const std::string& path);

// writeTemporary (flushed), commit and the folder's entries put on disk.
int replace(const std::string& path, const std::string& bakPath, std::span<const uint8_t> bytes);

// Flushes every file written to the file system of `folder` (one call for a
// batch of temporary files instead of one per file).
int flushFolder(const std::string& folder);
// Puts the folder's new names on disk (one call for a batch of renames).
int syncFolder(const std::string& folder);

int copy(const std::string& from, const std::string& to);

}  // namespace zendral::service::account_file
