// A local file opened as the program opens one the user named, shared as the agent keeps it.
//
//   http::remember_opened_local_file(file, morvane::test::opened(file));   // as the information command does
#pragma once

#include <filesystem>
#include <memory>

#include "toolchain/opened_file.h"

namespace morvane::test {

// The file, opened. Throws std::runtime_error naming the file when it cannot be opened.
[[nodiscard]] std::shared_ptr<local_files::OpenedFile const> opened(std::filesystem::path const& file);

} // namespace morvane::test
