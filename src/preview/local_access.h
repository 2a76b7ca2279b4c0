// Which local files the agent serves without its token: the files that the interface opened in this run (the
// local-file information command records each one it answers for) and the files in the preview folder. Any
// other path needs the agent token, so a local process without it cannot read the user's files through the agent.
#pragma once

#include <filesystem>
#include <string_view>

namespace morvane::http {

// Records a file the interface opened: its path text as given, trimmed of white space, and the canonical path.
// The local-file information command calls it for every file it answers for.
void remember_opened_local_file(std::string_view path_text);

// True for a recorded file (same path text or same canonical path) or a file directly in the preview folder.
[[nodiscard]] bool local_file_is_servable(std::filesystem::path const& file);

} // namespace morvane::http
