// The export registry: which exports run, which of their clips (or the whole export) were cancelled, and the
// process groups of the tools running for each clip. One process-wide table behind one lock.
//
// A cancel marks under the lock, then signals the copied groups outside it; `track` checks the marks right after
// recording, so a tool started just before a cancel is still ended. Every recorded id is the leader of its own
// process group (proc::Command::new_process_group), so signalling the group reaches the tool's children too.
//
// If a locked section is left by an exception the registry is broken for the rest of the run: every query answers
// false and every update is skipped, as if the table were empty.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvane::export_control {

// One clip of one export. Work of the export as a whole uses WHOLE_EXPORT, which only a whole-export cancel reaches.
struct ClipRef {
    static constexpr std::uint64_t WHOLE_EXPORT = std::numeric_limits<std::uint64_t>::max();

    std::optional<std::string> export_id;
    std::uint64_t clip_index = 0;
};

struct Export {
    std::set<std::uint64_t> cancelled_clips;
    std::map<std::uint64_t, std::vector<std::uint32_t>> pids_by_clip;
    bool all = false;
    std::uint64_t generation = 0;
};

// A registration: begin() hands it out and end() only removes the entry it made, so a job that ends late cannot
// unregister a newer job that reused its identifier.
using Generation = std::uint64_t;

// The table and its lock. The free functions below use the process-wide instance; tests may make their own.
class Registry {
  public:
    using Table = std::map<std::string, Export, std::less<>>;

    Registry() = default;
    Registry(Registry const&) = delete;
    Registry& operator=(Registry const&) = delete;

    [[nodiscard]] Generation begin(std::string const& export_id);
    void end(std::string const& export_id, Generation generation);
    void track(ClipRef const& clip, std::uint32_t pid);
    void untrack(ClipRef const& clip, std::uint32_t pid);
    [[nodiscard]] bool cancel(std::string const& export_id, std::optional<std::uint64_t> clip_index);
    [[nodiscard]] bool is_cancelled(ClipRef const& clip);
    [[nodiscard]] bool all_cancelled(std::optional<std::string> const& export_id);
    [[nodiscard]] bool any_running();
    [[nodiscard]] bool broken();

    // Runs fn on the table under the lock; the one locked section every operation goes through. Does nothing
    // once broken; marks the registry broken when fn throws (the exception goes on to the caller).
    void with_table(std::function<void(Table&)> const& fn);

  private:
    std::mutex mutex_;
    Table table_;
    bool broken_ = false;
    Generation next_generation_ = 1;
};

// The process-wide registry, created on first use and never destroyed.
[[nodiscard]] Registry& registry();

[[nodiscard]] Generation begin(std::string const& export_id);
void end(std::string const& export_id, Generation generation);
void track(ClipRef const& clip, std::uint32_t pid);
void untrack(ClipRef const& clip, std::uint32_t pid);
// True when the export was registered (even when no process was signalled).
[[nodiscard]] bool cancel(std::string const& export_id, std::optional<std::uint64_t> clip_index);
[[nodiscard]] bool is_cancelled(ClipRef const& clip);
[[nodiscard]] bool all_cancelled(std::optional<std::string> const& export_id);
// True while some registered export was not cancelled as a whole: quitting now would end its clips.
[[nodiscard]] bool any_running();

// Records a started tool under its clip for the guard's lifetime and always removes it again, also when reading
// the tool throws: a cancel never signals a group whose leader was already reaped. Recording a tool of a clip that
// is already cancelled ends it at once.
class TrackedProcess {
  public:
    TrackedProcess(ClipRef clip, std::uint32_t pid) : clip_{std::move(clip)}, pid_{pid} { track(clip_, pid_); }
    TrackedProcess(TrackedProcess const&) = delete;
    TrackedProcess& operator=(TrackedProcess const&) = delete;
    ~TrackedProcess() {
        try {
            untrack(clip_, pid_);
        } catch (...) {
        }
    }

  private:
    ClipRef clip_;
    std::uint32_t pid_;
};

// SIGTERM to the process group pgid, by the system call. Ids of 0 and 1 (and ids that do not fit a pid) are
// ignored: kill(0) and kill(-1) would reach our own group or every process we may signal. Errors are ignored.
void kill_tree(std::uint32_t pgid) noexcept;

// The same with SIGKILL, for a group that outlived its SIGTERM (see kKillAfter).
void kill_tree_now(std::uint32_t pgid) noexcept;

// How long a tool of a cancelled clip may go on after SIGTERM (ffmpeg flushes its encoder first, seconds for HEVC)
// before the one who waits for it ends its group with SIGKILL. Only that waiter may: the leader is not reaped yet, so
// the group id cannot belong to anyone else.
inline constexpr std::chrono::milliseconds kKillAfter{1000};

} // namespace morvane::export_control

namespace morvane {
using export_control::ClipRef;
} // namespace morvane
