/*
 * Installs an update on a background thread: it obtains the updater, checks for an update,
 * downloads the package in repeated attempts, installs it and restarts. Each download runs on its
 * own detached thread and shares an Attempt with the run. The run wakes every tick to emit
 * progress, and either takes the result or, on a stall, sets abandon and moves to the next
 * attempt. A global flag admits one run at a time; RunGuard clears it once install_update returns.
 */
#include "shell/updates/install_update.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

namespace morvane::updates {

namespace {

using Clock = std::chrono::steady_clock;

// Set by start_install_update; cleared by RunGuard, or at once when the run's thread cannot be
// started.
std::atomic<bool> running{false};

// One download attempt's state, shared with its transfer thread (which may outlive an abandoned attempt).
struct Attempt {
    // The transfer thread writes these counters, and the run only reads them for progress, so
    // relaxed ordering is used; `result` is the hand-off and goes under the mutex.
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint64_t> total{0};
    std::atomic<bool> abandon{false};
    std::mutex mutex;
    std::condition_variable done;
    std::optional<DownloadResult> result;

    // The waiter's predicate tests `result`, so a notify that comes before the wait begins is not
    // lost.
    void finish(DownloadResult r) {
        {
            std::lock_guard lock{mutex};
            result = std::move(r);
        }
        done.notify_all();
    }
};

void start_transfer(std::shared_ptr<Attempt> const& attempt, Updater const& updater, Update const& update) {
    // The lambda captures the shared_ptr, the updater and the update by value, so an attempt the
    // run has abandoned keeps its state alive until its transfer ends.
    std::thread{[attempt, updater, update] {
        try {
            // The reference is to the lambda's own copy of `attempt`, which outlives the download
            // call.
            ChunkFn const on_chunk = [&attempt](std::size_t chunk, std::optional<std::uint64_t> announced) {
                attempt->received.fetch_add(chunk, std::memory_order_relaxed);
                if (announced) {
                    attempt->total.store(*announced, std::memory_order_relaxed);
                }
            };
            attempt->finish(updater.download(update, on_chunk, attempt->abandon));
        } catch (std::exception const& e) {
            attempt->finish(DownloadFailure{DownloadFailureKind::Transfer, e.what()});
        } catch (...) {
            attempt->finish(DownloadFailure{DownloadFailureKind::Transfer, "unexpected error"});
        }
    }}.detach();
}

// Releases the one-run guard when the run ends, however it ends.
struct RunGuard {
    RunGuard() = default;
    RunGuard(RunGuard const&) = delete;
    RunGuard& operator=(RunGuard const&) = delete;
    ~RunGuard() { running.store(false); }
};

} // namespace

void emit(AppHandle& app, std::string_view phase, std::uint64_t received, std::uint64_t total) {
    try {
        nlohmann::json payload{{"phase", phase}, {"received", received}, {"total", total}};
        // The replace handler swaps invalid UTF-8 in `phase` for a replacement character instead
        // of throwing.
        app.emit(PROGRESS_EVENT, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (...) {
    }
}

std::string install_update(AppHandle& app, UpdaterSettings settings, InstallTiming timing, LogFn const& log) {
    auto const obtained = Updater::obtain(std::move(settings));
    if (!obtained.ok()) {
        return "updater_unavailable: " + obtained.error();
    }
    Updater const& updater = obtained.value();
    auto const checked = updater.check();
    if (!checked.ok()) {
        return "check_failed: " + checked.error();
    }
    if (!checked.value()) {
        return "no_update";
    }
    Update const& update = *checked.value();
    // Computed once for the stall message; the cast truncates, so a limit of 30500 ms prints as
    // 30s.
    long long const stall_seconds = std::chrono::duration_cast<std::chrono::seconds>(timing.stall_limit).count();

    std::optional<std::string> package;
    // The loop stops as soon as one attempt yields the package.
    for (int number = 1; number <= timing.attempts && !package; ++number) {
        auto const attempt = std::make_shared<Attempt>();
        std::uint64_t last_seen = 0;
        auto last_growth = Clock::now();
        auto next_tick = last_growth + timing.tick;
        start_transfer(attempt, updater, update);
        // Every attempt reports its start, even one that ends before the first tick.
        emit(app, "downloading", attempt->received.load(std::memory_order_relaxed),
             attempt->total.load(std::memory_order_relaxed));
        for (;;) {
            std::optional<DownloadResult> ended;
            {
                std::unique_lock lock{attempt->mutex};
                // wait_until returns the predicate's value, so false means the tick came with no
                // result yet.
                if (attempt->done.wait_until(lock, next_tick, [&] { return attempt->result.has_value(); })) {
                    ended = std::move(attempt->result);
                }
            }
            if (ended) {
                if (auto* bytes = std::get_if<std::string>(&*ended)) {
                    package = std::move(*bytes);
                    break;
                }
                auto const& failure = std::get<DownloadFailure>(*ended);
                // A bad signature ends the whole run, since another attempt would fetch the same
                // package.
                if (failure.kind == DownloadFailureKind::Signature) {
                    return "signature_invalid: " + failure.text;
                }
                log("[UPDATE] attempt " + std::to_string(number) + " failed: " + failure.text);
                break;
            }
            // Advancing from the previous deadline rather than from now keeps ticks on a fixed
            // schedule (500, 1000, 1500 ms); a late wake-up makes the next wait return at once.
            next_tick += timing.tick;
            auto const received = attempt->received.load(std::memory_order_relaxed);
            emit(app, "downloading", received, attempt->total.load(std::memory_order_relaxed));
            auto const now = Clock::now();
            if (received != last_seen) {
                last_seen = received;
                last_growth = now;
            } else if (now - last_growth > timing.stall_limit) {
                log("[UPDATE] attempt " + std::to_string(number) + " stalled at " + std::to_string(last_seen) +
                    " bytes for " + std::to_string(stall_seconds) + "s; restarting");
                // The transfer thread stops only when curl next polls the progress callback; its
                // late result lands in this Attempt, which the run no longer reads.
                attempt->abandon.store(true);
                break;
            }
        }
        if (!package) {
            // received is sent as 0 because the next attempt counts from zero.
            emit(app, "retrying", 0, attempt->total.load(std::memory_order_relaxed));
        }
    }
    if (!package) {
        return "download_failed";
    }
    emit(app, "installing", 1, 1);
    if (auto const installed = updater.install(*package); !installed.ok()) {
        return "install_failed: " + installed.error();
    }
    log("[UPDATE] installed " + update.version + "; restarting");
    return "restart_failed: " + updater.restart().text;
}

void start_install_update(AppHandlePtr app, UpdaterSettings settings, InstallTiming timing, LogFn log,
                          std::function<void(shell::Failure)> reply) {
    // exchange sets the flag and returns its old value, so of two calls at once only one sees
    // false and proceeds.
    if (running.exchange(true)) {
        reply(shell::fail(std::string{IN_PROGRESS}));
        return;
    }
    try {
        std::thread{[app = std::move(app), settings = std::move(settings), timing, log = std::move(log),
                     reply]() mutable {
            std::string text;
            {
                // The guard's scope ends before `reply`, so a new run can already start from
                // within `reply`.
                RunGuard const guard;
                try {
                    text = install_update(*app, std::move(settings), timing, log);
                } catch (std::exception const& e) {
                    text = std::string{"install_failed: "} + e.what();
                } catch (...) {
                    text = "install_failed: unexpected error";
                }
            }
            try {
                reply(shell::fail(std::move(text)));
            } catch (...) {
            }
        }}.detach();
    } catch (...) {
        // The thread never started, so no RunGuard will clear the flag.
        running.store(false);
        reply(shell::fail("updater_unavailable: cannot start a thread"));
    }
}

} // namespace morvane::updates
