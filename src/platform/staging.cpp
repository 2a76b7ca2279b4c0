#include "platform/staging.h"

#include "platform/file_name.h"
#include "platform/process_start.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace morvane::staging {

namespace fs = std::filesystem;

namespace {

// The maker a staging name of the tag records: its pid, and its start when the name carries one.
struct Maker {
    pid_t pid = 0;
    std::optional<unsigned long long> start;
};

// The numbers of "<a>-<b>[-<c>]", decimal digits only; nothing for any other text.
std::optional<std::vector<unsigned long long>> dashed_numbers(std::string_view text) {
    std::vector<unsigned long long> numbers;
    while (true) {
        auto const dash = text.find('-');
        auto const part = text.substr(0, dash);
        unsigned long long value = 0;
        auto const [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || ec != std::errc{} || end != part.data() + part.size()) {
            return std::nullopt;
        }
        numbers.push_back(value);
        if (dash == std::string_view::npos) {
            return numbers;
        }
        text.remove_prefix(dash + 1);
    }
}

// The maker of a staging name of the tag, or nothing for any other name.
std::optional<Maker> maker_of(std::string_view name, std::string_view tag) {
    std::string const marker = "." + std::string{tag} + "-";
    auto const at = name.rfind(marker);
    if (!name.starts_with('.') || at == std::string_view::npos || at == 0) {
        return std::nullopt;
    }
    auto const numbers = dashed_numbers(name.substr(at + marker.size()));
    if (!numbers || numbers->size() < 2 || numbers->size() > 3 || numbers->front() == 0 ||
        numbers->front() > static_cast<unsigned long long>(std::numeric_limits<pid_t>::max())) {
        return std::nullopt;
    }
    Maker maker{.pid = static_cast<pid_t>(numbers->front()), .start = std::nullopt};
    if (numbers->size() == 3) {
        maker.start = (*numbers)[1];
    }
    return maker;
}

// Whether the maker is gone. Without a start on record only the pid can tell.
bool maker_gone(Maker const& maker) {
    if (!maker.start) {
        return maker.pid != ::getpid() && !process_runs(maker.pid);
    }
    auto const now = maker.pid == ::getpid() ? process_start::own_ticks() : process_start::ticks_of(maker.pid);
    // A live process whose start cannot be read keeps its files.
    return now ? *now != *maker.start : !process_runs(maker.pid);
}

} // namespace

fs::path staging_path(fs::path const& final_path, std::string_view tag) {
    static std::atomic<unsigned> counter{0};
    std::string maker = std::to_string(::getpid());
    // Without its start (it could not be read just now) the name goes by the pid alone, as older names do.
    if (auto const start = process_start::own_ticks()) {
        maker += "-" + std::to_string(*start);
    }
    auto const suffix = "." + std::string{tag} + "-" + maker + "-" + std::to_string(counter.fetch_add(1));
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
            auto const maker = maker_of(it->path().filename().native(), tag);
            if (maker && maker_gone(*maker)) {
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
