#include "platform/process_start.h"

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

namespace morvane::process_start {

std::optional<unsigned long long> ticks_of(pid_t pid) {
    if (pid <= 0) {
        return std::nullopt;
    }
    std::ifstream in{"/proc/" + std::to_string(pid) + "/stat"};
    std::string stat;
    if (!std::getline(in, stat)) {
        return std::nullopt;
    }
    // The name in parentheses may hold anything, blanks and ")" included: the fields start after the last ")".
    auto const close = stat.rfind(')');
    if (close == std::string::npos || close + 2 > stat.size()) {
        return std::nullopt;
    }
    std::istringstream fields{stat.substr(close + 2)};
    std::string field;
    // The fields after the name start with the state (field 3); the start time is field 22.
    for (int i = 3; i < 22 && fields >> field; ++i) {
    }
    unsigned long long ticks = 0;
    if (!(fields >> ticks)) {
        return std::nullopt;
    }
    return ticks;
}

std::optional<unsigned long long> own_ticks() {
    static std::mutex lock;
    static pid_t kept_pid = 0;
    static std::optional<unsigned long long> kept;
    std::lock_guard const guard{lock};
    // A failed read (no descriptor left, say) is tried again by the next caller; a forked child reads its own.
    if (!kept || kept_pid != ::getpid()) {
        kept_pid = ::getpid();
        kept = ticks_of(kept_pid);
    }
    return kept;
}

} // namespace morvane::process_start
