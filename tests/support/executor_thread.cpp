/*
 * Runs an io_context on its own thread; the work guard keeps run() from returning while idle, and
 * the destructor drops it, stops the context and joins.
 */
#include "support/executor_thread.h"

namespace morvane::test {

ExecutorThread::ExecutorThread() : work_{boost::asio::make_work_guard(io_)}, thread_{[this] { io_.run(); }} {}

ExecutorThread::~ExecutorThread() {
    work_.reset();
    io_.stop();
    thread_.join();
}

} // namespace morvane::test
