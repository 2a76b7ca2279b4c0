#include "shell/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace morvane::shell::startup {

namespace {

void rotate_if_oversized(std::filesystem::path const& folder) {
    std::error_code ec;
    auto const log = folder / kLogFileName;
    auto const size = std::filesystem::file_size(log, ec);
    if (!ec && size > kRotationThreshold) {
        std::filesystem::rename(log, folder / kPreviousLogFileName, ec);
    }
}

} // namespace

void print_banner() {
    std::fwrite(kBanner.data(), 1, kBanner.size(), stdout);
    std::fflush(stdout);
}

void prepare_log(std::filesystem::path const& log_folder) {
    std::error_code ec;
    std::filesystem::create_directories(log_folder, ec);
    rotate_if_oversized(log_folder);
    UniqueFd const fd{::open((log_folder / kLogFileName).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666)};
    if (fd) {
        // One write: a concurrent writer's line can never land inside the marker.
        static_cast<void>(::write(fd.get(), kStartMarker.data(), kStartMarker.size()));
    }
}

void write_proof_file(std::filesystem::path const& folder) {
    UniqueFd const fd{
        ::open((folder / kProofFileName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666)};
    if (fd) {
        static_cast<void>(write_all(fd.get(), kProofContent));
    }
}

} // namespace morvane::shell::startup
