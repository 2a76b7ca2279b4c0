// A child process that has become another local account (a uid made up for the test, no groups), for tests of
// what a second user of the machine can reach. Needs root of the machine itself; other_account_possible() says whether
// it can be made. Where it can, a test that needs one runs and fails when the account cannot be made.
//
//   test::OtherAccount other{4242, [&] { return ::connect(...) == 0 ? 0 : errno; }};
//   other.release();                 // the child may go on past its wait_for_release()
//   EXPECT_EQ(other.wait(), 0);      // the body's result (its exit status)
//
// The body runs in a forked child of a process with threads: it may make only system calls and must not allocate.
// It may call ready() once its first step is done (the parent's wait_ready() returns then) and wait_for_release()
// to hold its state until the parent calls release(), or released_within() to work on until then.
#pragma once

#include <sys/types.h>

#include <functional>

#include "platform/unique_fd.h"

namespace morvane::test {

[[nodiscard]] bool other_account_possible() noexcept;

class OtherAccount {
  public:
    OtherAccount(uid_t uid, std::function<int(OtherAccount&)> body);
    OtherAccount(OtherAccount const&) = delete;
    OtherAccount& operator=(OtherAccount const&) = delete;
    ~OtherAccount(); // releases and waits for the child

    // Child side.
    void ready() noexcept;
    void wait_for_release() noexcept;
    [[nodiscard]] bool released_within(int timeout_ms) noexcept;

    // Parent side. wait_ready is false when the child ended (or failed to become the account) first.
    [[nodiscard]] bool wait_ready() noexcept;
    void release() noexcept;
    // The child's exit status; 100 when it could not become the account, 200 when it did not exit.
    [[nodiscard]] int wait() noexcept;

  private:
    pid_t pid_ = -1;
    UniqueFd ready_read_;
    UniqueFd ready_write_;
    UniqueFd release_read_;
    UniqueFd release_write_;
    int status_ = -1;
};

} // namespace morvane::test
