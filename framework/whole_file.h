#pragma once
// Files written whole: a crash or a full disk halfway leaves the old file as
// it was.
#include <filesystem>
#include <optional>
#include <string_view>

#include "framework/result.h"

namespace fw {

// Writes a whole temporary copy beside the file, syncs it and renames it over
// the file (a link's target, so a linked file stays linked). An existing
// file's permissions carry over; a new one gets 0666 under the umask. With
// `mode`, the file gets exactly that mode, whatever it had.
// Errors: "{step}: {error}".
Status write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                        std::string_view step, std::optional<unsigned> mode = std::nullopt);

}  // namespace fw
