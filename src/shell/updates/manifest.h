// The update feed: a JSON object {"version", "notes", "pub_date", "platforms": {key: {"url", "signature"}}}.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace morvane::updates {

struct PlatformPackage {
    std::string url;
    std::string signature; // Base64 of the package's minisign signature file
};

struct Manifest {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::map<std::string, PlatformPackage> platforms;
};

// "version" and "platforms" are required; "notes" and "pub_date" may be absent or null. Errors name the member.
[[nodiscard]] shell::Result<Manifest> parse_manifest(std::string_view json_text);

} // namespace morvane::updates
