#include "platform/staging.h"

#include "platform/file_name.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>

namespace morvane::staging {

namespace fs = std::filesystem;

namespace {

// The owner's pid of a staging name of the tag, or nothing for any other name.
std::optional<pid_t> owner_of(std::string_view name, std::string_view tag) {
    std::string const marker = "." + std::string{tag} + "-";
    auto const at = name.rfind(marker);
    if (!name.starts_with('.') || at == std::string_view::npos || at == 0) {
        return std::nullopt;
    }
    auto const rest = name.substr(at + marker.size());
    auto const dash = rest.find('-');
    if (dash == std::string_view::npos || dash + 1 >= rest.size() ||
        rest.find_first_not_of("0123456789", dash + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    pid_t pid = 0;
    auto const [end, ec] = std::from_chars(rest.data(), rest.data() + dash, pid);
    if (ec != std::errc{} || end != rest.data() + dash || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

} // namespace

fs::path staging_path(fs::path const& final_path, std::string_view tag) {
    static std::atomic<unsigned> counter{0};
    auto const suffix =
        "." + std::string{tag} + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    // A final name near the file system's limit is cut so this name fits too.
    return final_path.parent_path() / file_name::fit("." + final_path.filename().string(), suffix);
}

bool process_runs(pid_t pid) noexcept {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

void remove_stale(fs::path const& folder, std::string_view tag) noexcept {
    try {
        std::error_code ec;
        for (fs::directory_iterator it{folder, ec}; !ec && it != fs::directory_iterator{}; it.increment(ec)) {
            auto const owner = owner_of(it->path().filename().native(), tag);
            if (owner && *owner != ::getpid() && !process_runs(*owner)) {
                std::error_code ignored;
                fs::remove(it->path(), ignored);
            }
        }
    } catch (...) {
        // A folder that cannot be read holds nothing we can clear.
    }
}

void remove_stale_once(fs::path const& folder, std::string_view tag) noexcept {
    static std::mutex lock;
    static std::set<std::pair<std::string, std::string>> swept;
    // Held through the sweep: a second caller for the same folder waits until it is done.
    std::lock_guard const guard{lock};
    try {
        if (!swept.emplace(folder.native(), tag).second) {
            return;
        }
    } catch (...) {
        // Without room to remember the folder, it is swept every time.
    }
    remove_stale(folder, tag);
}

} // namespace morvane::staging
