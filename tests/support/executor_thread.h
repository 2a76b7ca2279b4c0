// An executor on a thread of its own, for tests whose consumer side runs on an executor as the agent's connection
// tasks do. The thread runs until the object goes.
//
//   morvane::test::ExecutorThread loop;
//   morvane::http::BodyChannel channel{loop.executor()};
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <thread>

namespace morvane::test {

class ExecutorThread {
  public:
    ExecutorThread();
    ExecutorThread(ExecutorThread const&) = delete;
    ExecutorThread& operator=(ExecutorThread const&) = delete;
    ~ExecutorThread();

    [[nodiscard]] boost::asio::any_io_executor executor() { return io_.get_executor(); }

  private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
};

} // namespace morvane::test
