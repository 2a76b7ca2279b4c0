/*
 * Implements the export registry around one locked table. Every operation goes through
 * Registry::with_table, which holds the mutex, skips the work once broken_ is set and, through
 * BreakOnUnwind, sets it when the callback throws. begin and end bracket an export with a
 * generation number; track and untrack record the process-group ids of each clip; cancel marks a
 * clip or the whole export, then signals a copy of the recorded ids after the lock is released.
 * The free functions forward to one instance that is never freed.
 */
#include "toolchain/export_control.h"

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <exception>

namespace morvane::export_control {

namespace {

// Marks the registry broken when the section it guards is left by an exception.
class BreakOnUnwind {
  public:
    // The count of exceptions already in flight is kept, so a section run during another unwind
    // does not count that exception as its own.
    explicit BreakOnUnwind(bool& broken) noexcept : broken_{broken}, exceptions_{std::uncaught_exceptions()} {}
    BreakOnUnwind(BreakOnUnwind const&) = delete;
    BreakOnUnwind& operator=(BreakOnUnwind const&) = delete;
    ~BreakOnUnwind() {
        // Only a count above the recorded one means an exception is leaving the guarded section; a
        // normal return leaves broken_ as it was.
        if (std::uncaught_exceptions() > exceptions_) {
            broken_ = true;
        }
    }

  private:
    bool& broken_;
    int exceptions_;
};

} // namespace

namespace {

void signal_group(std::uint32_t pgid, int signal) noexcept {
    // The upper bound keeps the cast below from producing a negative pid; the negated id then
    // makes kill address the whole group whose id is pgid instead of one process.
    if (pgid <= 1 || pgid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
        return;
    }
    (void)::kill(-static_cast<pid_t>(pgid), signal);
}

} // namespace

void kill_tree(std::uint32_t pgid) noexcept {
    signal_group(pgid, SIGTERM);
}

void kill_tree_now(std::uint32_t pgid) noexcept {
    signal_group(pgid, SIGKILL);
}

void Registry::with_table(std::function<void(Table&)> const& fn) {
    std::lock_guard const lock{mutex_};
    if (broken_) {
        return;
    }
    // The lock is declared first and so released last: broken_ is set while still held.
    BreakOnUnwind const guard{broken_};
    fn(table_);
}

bool Registry::broken() {
    std::lock_guard const lock{mutex_};
    return broken_;
}

bool Registry::any_running() {
    bool running = false;
    with_table([&](Table& table) {
        for (auto const& entry : table) {
            // Only a whole-export cancel stops an export from counting; cancelled clips do not. An
            // empty or broken table answers false.
            running = running || !entry.second.all;
        }
    });
    return running;
}

// Generations start at 1 and grow by one per call, so a broken registry's answer of 0 never
// matches a real entry. An existing entry with the same id is replaced, losing its marks and
// recorded ids.
Generation Registry::begin(std::string const& export_id) {
    Generation generation = 0;
    with_table([&](Table& table) {
        generation = next_generation_++;
        Export fresh;
        fresh.generation = generation;
        table.insert_or_assign(export_id, std::move(fresh));
    });
    return generation;
}

void Registry::end(std::string const& export_id, Generation generation) {
    with_table([&](Table& table) {
        auto const it = table.find(export_id);
        // An end with an older generation finds the newer entry's number and leaves it in place.
        if (it != table.end() && it->second.generation == generation) {
            table.erase(it);
        }
    });
}

void Registry::track(ClipRef const& clip, std::uint32_t pid) {
    // Tools without an export id, or of an export not registered now, are not recorded, so no
    // cancel can reach them.
    if (!clip.export_id) {
        return;
    }
    with_table([&](Table& table) {
        auto const it = table.find(*clip.export_id);
        if (it == table.end()) {
            return;
        }
        Export& entry = it->second;
        // The same pid may be recorded twice; untrack's std::erase then removes every copy.
        // Emptied lists stay in the map.
        entry.pids_by_clip[clip.clip_index].push_back(pid);
        // A cancel that came before this recording could not see the id: end the tool now, still under the lock.
        if (entry.all || entry.cancelled_clips.contains(clip.clip_index)) {
            kill_tree(pid);
        }
    });
}

void Registry::untrack(ClipRef const& clip, std::uint32_t pid) {
    if (!clip.export_id) {
        return;
    }
    with_table([&](Table& table) {
        auto const it = table.find(*clip.export_id);
        if (it == table.end()) {
            return;
        }
        auto const list = it->second.pids_by_clip.find(clip.clip_index);
        if (list != it->second.pids_by_clip.end()) {
            std::erase(list->second, pid);
        }
    });
}

bool Registry::cancel(std::string const& export_id, std::optional<std::uint64_t> clip_index) {
    bool running = false;
    std::vector<std::uint32_t> pids;
    with_table([&](Table& table) {
        auto const it = table.find(export_id);
        if (it == table.end()) {
            return;
        }
        running = true;
        Export& entry = it->second;
        // The marks outlive this call, so a tool of this clip recorded later is ended by track. A
        // clip cancel copies only that clip's ids; a whole-export cancel copies every clip's,
        // WHOLE_EXPORT's included.
        if (clip_index) {
            entry.cancelled_clips.insert(*clip_index);
            if (auto const list = entry.pids_by_clip.find(*clip_index); list != entry.pids_by_clip.end()) {
                pids = list->second;
            }
        } else {
            entry.all = true;
            for (auto const& [index, list] : entry.pids_by_clip) {
                pids.insert(pids.end(), list.begin(), list.end());
            }
        }
    });
    // Signalled outside the lock so export threads are not held up meanwhile.
    for (auto const pid : pids) {
        kill_tree(pid);
    }
    return running;
}

bool Registry::is_cancelled(ClipRef const& clip) {
    if (!clip.export_id) {
        return false;
    }
    bool cancelled = false;
    with_table([&](Table& table) {
        auto const it = table.find(*clip.export_id);
        if (it != table.end()) {
            // A whole-export cancel covers every clip index, WHOLE_EXPORT included.
            cancelled = it->second.all || it->second.cancelled_clips.contains(clip.clip_index);
        }
    });
    return cancelled;
}

bool Registry::all_cancelled(std::optional<std::string> const& export_id) {
    if (!export_id) {
        return false;
    }
    bool all = false;
    with_table([&](Table& table) {
        auto const it = table.find(*export_id);
        all = it != table.end() && it->second.all;
    });
    return all;
}

Registry& registry() {
    // Never destroyed: export threads may still use it while the process exits.
    static Registry* const instance = new Registry{};
    return *instance;
}

// Each free function below forwards to the same process-wide instance.
Generation begin(std::string const& export_id) {
    return registry().begin(export_id);
}
void end(std::string const& export_id, Generation generation) {
    registry().end(export_id, generation);
}
void track(ClipRef const& clip, std::uint32_t pid) {
    registry().track(clip, pid);
}
void untrack(ClipRef const& clip, std::uint32_t pid) {
    registry().untrack(clip, pid);
}
bool cancel(std::string const& export_id, std::optional<std::uint64_t> clip_index) {
    return registry().cancel(export_id, clip_index);
}
bool is_cancelled(ClipRef const& clip) {
    return registry().is_cancelled(clip);
}
bool all_cancelled(std::optional<std::string> const& export_id) {
    return registry().all_cancelled(export_id);
}
bool any_running() {
    return registry().any_running();
}

} // namespace morvane::export_control
