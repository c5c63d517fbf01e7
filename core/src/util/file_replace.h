#pragma once
// Replacing a small file's contents so that a crash or a failure never leaves a half-written
// document or a stray temporary file behind.

#include <expected>
#include <string>
#include <string_view>

namespace corvane::util {

// Replaces the contents of `path` (following a symbolic link to the file it names; a new file
// is private to the user). The new text is written to an unnamed file in the same folder, synced,
// and only then linked under a name and renamed over the old file, so readers see the old or the
// new document and a crash leaves nothing behind. Where that is impossible (a folder without
// write permission) or would be wrong (a file with several hard links, whose other names would
// keep the old contents), the file is rewritten in place instead: written, truncated to size and
// synced, keeping its inode and mode. Anything but a regular file is refused. On failure, the
// operating system's reason.
std::expected<void, std::string> replace_file(const std::string& path, std::string_view contents);

}  // namespace corvane::util
