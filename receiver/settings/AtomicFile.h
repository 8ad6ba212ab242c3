// Whole-file writes that a crash or a concurrent reader never sees half done.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <system_error>

// Writes `bytes` to a temporary file beside `path` ("<name>.~saving~XXXXXX", six letters or
// digits) with the given mode, flushes it to disk, renames it over `path` and flushes the folder. Creates a
// missing parent folder with mode 0700. On failure `path` is left as it was and the temporary file
// is removed; a process killed during the write leaves the temporary file behind.
std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Removes the temporary files of writeFileAtomically for `path` that are left beside it: regular
// files (not links) of this user named exactly "<name>.~saving~XXXXXX". Nothing else is touched.
// Call it only while no write to `path` can be running. Returns how many were removed.
size_t removeStaleTemporaries(const std::filesystem::path& path);
