// The agent's blocking pool: work that blocks (tool runs, file and network I/O) runs here so that no worker thread
// of the run time waits. Elastic: a job that finds no idle thread gets a new one, up to kMaxThreads; idle threads
// retire after kIdleTimeout. Exports and hung tools may hold threads for hours while cancels must still run, so
// the pool is never small and fixed.
//
// Two lanes, each with threads and a cap of its own: the work of the token-guarded routes runs in Lane::Guarded, so
// whatever anyone on the machine makes the open routes wait for can never delay a cancel or a resolve.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace morvane::blocking {

inline constexpr std::size_t kMaxThreads = 512;
inline constexpr std::chrono::seconds kIdleTimeout{30};

// A move-only job; run() must not throw (the pool swallows anything that does).
class Job {
  public:
    virtual ~Job() = default;
    virtual void run() noexcept = 0;
};

enum class Lane { Open, Guarded };

// Queues a job. When every thread of the lane is busy and its cap is reached the job waits for a free thread.
void submit(std::unique_ptr<Job> job, Lane lane = Lane::Open);

// Threads alive and idle now (for tests and diagnostics).
struct PoolStats {
    std::size_t threads = 0;
    std::size_t idle = 0;
};
[[nodiscard]] PoolStats stats(Lane lane = Lane::Open);

namespace detail {

template <typename F> class FnJob final : public Job {
  public:
    explicit FnJob(F f) : f_{std::move(f)} {}
    void run() noexcept override {
        try {
            f_();
        } catch (...) {
            // A detached job has no one to report to.
        }
    }

  private:
    F f_;
};

} // namespace detail

// Fire and forget: runs f() on the pool; any exception is caught and dropped.
template <typename F> void spawn_detached(F f, Lane lane = Lane::Open) {
    submit(std::make_unique<detail::FnJob<F>>(std::move(f)), lane);
}

namespace detail {

struct Unit {};

template <typename F> struct BlockingState { F f; };

// Starts the job on the pool; the completion is posted to the awaiting coroutine's executor, which is kept busy
// meanwhile. Holds a plain pointer so that copies and extra destructions of the initiation are harmless.
template <typename T, typename F> struct BlockingInitiation {
    BlockingState<F>* state;
    Lane lane;

    template <typename Handler> void operator()(Handler handler) const {
        std::unique_ptr<BlockingState<F>> owned{state};
        auto tracked = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                           boost::asio::execution::outstanding_work.tracked);
        spawn_detached(
            [owned = std::move(owned), handler = std::move(handler), tracked = std::move(tracked)]() mutable {
                std::exception_ptr error;
                std::optional<T> value;
                try {
                    if constexpr (std::is_same_v<T, Unit>) {
                        owned->f();
                        value.emplace();
                    } else {
                        value.emplace(owned->f());
                    }
                } catch (...) {
                    error = std::current_exception();
                }
                owned.reset();
                boost::asio::post(tracked, [handler = std::move(handler), error, value = std::move(value)]() mutable {
                    std::move(handler)(error, std::move(value));
                });
            },
            lane);
    }
};

// The coroutine half of run_blocking; its only parameter is a pointer, so g++ 12's handling of coroutine
// parameters and co_await temporaries cannot copy or destroy the job twice.
template <typename T, typename F> boost::asio::awaitable<T> run_blocking_on_pool(BlockingState<F>* state, Lane lane) {
    using Carried = std::conditional_t<std::is_void_v<T>, Unit, T>;
    BlockingInitiation<Carried, F> const initiation{state, lane};
    auto result = co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                       void(std::exception_ptr, std::optional<Carried>)>(
        initiation, boost::asio::use_awaitable);
    if constexpr (!std::is_void_v<T>) {
        co_return std::move(*result);
    }
}

} // namespace detail

// Runs f() on the pool and resumes the awaiting coroutine on its own executor with the result; an exception
// thrown by f() is rethrown in the coroutine. Await the result at once (the job is handed over when awaited).
// With g++ 12, a lambda that captures by move must be a named local, not a temporary inside the co_await
// expression: the compiler destroys such temporaries twice.
//   auto job = [path = std::move(path)] { return read_all(path); };
//   auto text = co_await blocking::run_blocking(std::move(job));
template <typename F>
[[nodiscard]] boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(F f, Lane lane = Lane::Open) {
    return detail::run_blocking_on_pool<std::invoke_result_t<F&>, F>(new detail::BlockingState<F>{std::move(f)}, lane);
}

} // namespace morvane::blocking
