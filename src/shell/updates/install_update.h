// The command install_update: check the feed again, download the package with up to three attempts while
// reporting "update-progress" {phase, received, total}, give up an attempt that stalls, stop at once on a bad
// signature, install the package and restart into it. Only one run at a time: a second call while one runs is
// refused with "update_in_progress".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/app_handle.h"
#include "shell/result.h"
#include "shell/updates/updater.h"

namespace morvane::updates {

inline constexpr std::string_view PROGRESS_EVENT = "update-progress";
inline constexpr std::string_view IN_PROGRESS = "update_in_progress";

struct InstallTiming {
    std::chrono::milliseconds tick{500};           // the first tick of an attempt fires at once
    std::chrono::milliseconds stall_limit{30'000}; // longer than this without a new byte gives the attempt up
    int attempts = 3;
};

using LogFn = std::function<void(std::string_view line)>;

// Emits "update-progress" {"phase","received","total"}; a failure to emit is ignored.
void emit(AppHandle& app, std::string_view phase, std::uint64_t received, std::uint64_t total);

// The whole run on the calling thread. Returns the failure text; on success it restarts the program and
// returns only when that fails ("restart_failed: {}"). Does not take the one-run guard.
[[nodiscard]] std::string install_update(AppHandle& app, UpdaterSettings settings, InstallTiming timing,
                                         LogFn const& log);

// The command: runs install_update on a thread of its own and hands the failure text to `reply`, or refuses at
// once with "update_in_progress" while another run is under way. `reply` may run on any thread.
void start_install_update(AppHandlePtr app, UpdaterSettings settings, InstallTiming timing, LogFn log,
                          std::function<void(shell::Failure)> reply);

} // namespace morvane::updates
