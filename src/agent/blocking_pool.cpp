#include "agent/blocking_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace morvane::blocking {

namespace {

class Pool {
  public:
    void submit(std::unique_ptr<Job> job) {
        bool spawn = false;
        {
            std::lock_guard lock{mutex_};
            queue_.push_back(std::move(job));
            if (idle_ >= queue_.size()) {
                wake_.notify_one();
            } else if (threads_ < kMaxThreads) {
                ++threads_;
                spawn = true;
            }
        }
        if (spawn) {
            start_thread();
        }
    }

    PoolStats stats() {
        std::lock_guard lock{mutex_};
        return {threads_, idle_};
    }

  private:
    void start_thread() {
        try {
            std::thread{[this] { worker(); }}.detach();
        } catch (std::system_error const&) {
            std::unique_lock lock{mutex_};
            --threads_;
            if (threads_ > 0) {
                return; // a living thread will take the job
            }
            // No thread at all: run what is queued here rather than lose it.
            while (!queue_.empty()) {
                auto job = std::move(queue_.front());
                queue_.pop_front();
                lock.unlock();
                job->run();
                lock.lock();
            }
        }
    }

    void worker() noexcept {
        try {
            std::unique_lock lock{mutex_};
            for (;;) {
                ++idle_;
                bool const got = wake_.wait_for(lock, kIdleTimeout, [this] { return !queue_.empty(); });
                --idle_;
                if (!got) {
                    --threads_;
                    return;
                }
                auto job = std::move(queue_.front());
                queue_.pop_front();
                lock.unlock();
                job->run();
                job.reset();
                lock.lock();
            }
        } catch (...) {
            // Only the lock could throw here; the thread ends and the count is lost to the cap, never the process.
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::unique_ptr<Job>> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
};

// Never destroyed: detached workers may still wait on them while the process exits.
Pool& pool(Lane lane) {
    static Pool* const open = new Pool;
    static Pool* const guarded = new Pool;
    return lane == Lane::Guarded ? *guarded : *open;
}

} // namespace

void submit(std::unique_ptr<Job> job, Lane lane) {
    pool(lane).submit(std::move(job));
}

PoolStats stats(Lane lane) {
    return pool(lane).stats();
}

} // namespace morvane::blocking
