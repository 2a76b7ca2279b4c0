// A local file the user named, opened once and then known by its identity (device and inode) instead of its path:
// whatever later becomes of the path (a link to another file, another file renamed over it), the descriptor
// still reads the file that was opened and checked. The tools read it through the descriptor too.
//
// Local files are media only. Their tool runs take `commands::media::media_input_args()` (toolchain/media_input.h):
// ffmpeg's file protocol alone and a list of media demuxers, so a playlist, a concat list or any other format that
// names further files or addresses is refused before it is read, whatever its file name says.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/unique_fd.h"
#include "toolchain/paths.h"

namespace morvane::local_files {

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(Identity const&, Identity const&) = default;
};

struct OpenError {
    enum Kind {
        NotFile,    // missing, or not a regular file once opened
        CannotOpen, // a regular file this process may not read, or the system refused the open (no descriptors, ...)
    };
    OpenError(Kind k, int e = 0) noexcept : kind{k}, error{e} {} // NOLINT(google-explicit-constructor)
    bool operator==(Kind k) const noexcept { return kind == k; }

    Kind kind;
    int error; // errno of the failed open; 0 when the open worked and what it opened was no regular file
};

enum class Links { Follow, RefuseLast };

// An open regular file. Move-only: it owns the descriptor.
class OpenedFile {
  public:
    // Opens read-only without waiting on a FIFO or taking a terminal, then checks what was opened. A last link that
    // another account (not root) made is never followed, and a name that changed while it was opened is refused:
    // both are NotFile (ELOOP).
    [[nodiscard]] static std::variant<OpenedFile, OpenError> open(std::filesystem::path const& path,
                                                                  Links links = Links::Follow);

    OpenedFile(OpenedFile&&) noexcept = default;
    OpenedFile& operator=(OpenedFile&&) noexcept = default;
    OpenedFile(OpenedFile const&) = delete;
    OpenedFile& operator=(OpenedFile const&) = delete;
    ~OpenedFile() = default;

    [[nodiscard]] UniqueFd const& descriptor() const noexcept { return fd_; }
    [[nodiscard]] Identity identity() const noexcept { return identity_; }
    [[nodiscard]] std::uint64_t size() const noexcept { return size_; }
    // "/proc/<this process>/fd/<n>": a child of this process that opens it gets this very file (the link leads
    // to the open file, not to a path), as long as this object lives.
    [[nodiscard]] std::string tool_path() const;

  private:
    OpenedFile(UniqueFd fd, Identity identity, std::uint64_t size) noexcept
        : fd_{std::move(fd)}, identity_{identity}, size_{size} {}

    UniqueFd fd_;
    Identity identity_;
    std::uint64_t size_ = 0;
};

// Whether ffprobe, limited as above, opens the file as media. When ffprobe cannot start, nothing is known of the
// file: `not_started` then holds why ("could not start ffprobe: <the system's reason>") and `media` is false.
struct MediaCheck {
    bool media = false;
    std::optional<std::string> not_started;
};
[[nodiscard]] MediaCheck check_media(OpenedFile const& file, paths::ToolResolver const& tools = paths::bundled_tools());

// check_media's answer alone: false also when ffprobe cannot start.
[[nodiscard]] bool holds_media(OpenedFile const& file, paths::ToolResolver const& tools = paths::bundled_tools());

} // namespace morvane::local_files
