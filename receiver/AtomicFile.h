// Whole-file writes that a crash or a concurrent reader never sees half done.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

// Writes `bytes` to a temporary file beside `path` with the given mode, flushes it to disk,
// renames it over `path` and flushes the folder. Creates a missing parent folder with mode 0700.
// On failure `path` is left as it was and the temporary file is removed.
std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode);
