// Which local files the agent serves without its token. Each time the interface opens a file (the local-file
// information command hands over each file it examined and answered for), the file is remembered with the path it
// was opened by and a key of its own: an unguessable text that only the interface's own page learns, from the
// command's answer, and puts in the file's preview addresses. Without the token, a file is served only with its
// key and by its identity, never by its path: the request's path is opened once, and what was opened must be the
// file remembered under that key and path, then served from that descriptor; so a web page, which cannot know a
// key, learns nothing of the user's files, and a path that another account swapped for a link or another file is
// refused. The compatibility copies of an opened file need its key too; other files of the preview folder (a
// page's previews) need none. Any other file needs the agent token.
#pragma once

#include "toolchain/local_info.h"
#include "toolchain/opened_file.h"
#include "toolchain/paths.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace morvane::http {

// Records a file the interface opened by `path` and answers the key of this opening. The remembered file stays
// open for the rest of the run, so its identity cannot pass to another file. The same file opened again by the same
// path keeps its key. Throws std::system_error when the system gives no random bytes.
[[nodiscard]] std::string remember_opened_local_file(std::filesystem::path const& path,
                                                     std::shared_ptr<local_files::OpenedFile const> file);

// The local-file information command as the interface calls it when the user opens a file: the answer of
// get_local_video_info, and when it answered for a file, that file remembered and the key of this opening added to
// the answer as its last element.
[[nodiscard]] commands::download::LocalVideoInfo open_local_video(std::string_view path,
                                                                  paths::ToolResolver const& tools);

// The identity of the file last opened by this very path in this run; nullopt when none was.
[[nodiscard]] std::optional<local_files::Identity> opened_identity(std::filesystem::path const& path);

// True when `key` is the key of a file opened by `path` (constant-time in the key's bytes).
[[nodiscard]] bool key_opens(std::filesystem::path const& path, std::string_view key);

// The request's file, opened, when it may be served: with the token any regular file; without it the file opened
// by this path under this key (when the path still names that file), a compatibility copy of it, or a page's file
// directly in the preview folder (opened by its canonical path, no link followed). Without the token every
// refusal is NotFile, so the answer tells nothing about files that are not served.
[[nodiscard]] std::variant<local_files::OpenedFile, local_files::OpenError>
open_servable_local_file(std::filesystem::path const& file, std::string_view key, bool token);

} // namespace morvane::http
