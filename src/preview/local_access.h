// Which local files the agent serves without its token: the files that the interface opened in this run (the
// local-file information command hands over each file it examined and answered for) and the files in the
// preview folder. An opened file is known by its identity, never by its path: a request's path is opened once,
// and what was opened is compared with the remembered files and then served from that descriptor, so a path
// that another account swapped for a link or another file after the user opened it is refused. Any other file
// needs the agent token, so a local process without it cannot read the user's files through the agent.
#pragma once

#include "toolchain/opened_file.h"

#include <filesystem>
#include <memory>
#include <variant>

namespace morvane::http {

// Records a file the interface opened. The remembered file stays open for the rest of the run, so its identity
// cannot pass to another file.
void remember_opened_local_file(std::shared_ptr<local_files::OpenedFile const> file);

// The request's file, opened, when it may be served: with the token any regular file; without it a remembered
// file or a file directly in the preview folder (opened by its canonical path, no link followed). Without the
// token every refusal is NotFile, so the answer tells nothing about files that are not served.
[[nodiscard]] std::variant<local_files::OpenedFile, local_files::OpenError>
open_servable_local_file(std::filesystem::path const& file, bool token);

} // namespace morvane::http
