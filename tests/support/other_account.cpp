/*
 * Forks a child that drops to the given uid and gid with no supplementary groups, then runs the
 * body. Two pipes coordinate the two processes: the child writes one byte on "ready", and the
 * parent signals release by closing its write end of "release", which the child sees as end of
 * file. The destructor releases first and then reaps, so a child blocked in wait_for_release
 * cannot hang the test.
 */
#include "support/other_account.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <stdexcept>

namespace morvane::test {

// Returns true only for effective root whose uid_map is the identity over the full range "0 0
// 4294967295", the mapping of the initial user namespace.
bool other_account_possible() noexcept {
    if (::geteuid() != 0) {
        return false;
    }
    // Root of a user namespace that maps only the caller has no second account to become.
    std::ifstream map{"/proc/self/uid_map"};
    std::string inside;
    std::string outside;
    std::string count;
    return map >> inside >> outside >> count && inside == "0" && outside == "0" && count == "4294967295";
}

OtherAccount::OtherAccount(uid_t uid, std::function<int(OtherAccount&)> body) {
    int ready[2];
    int release[2];
    // O_CLOEXEC keeps these pipe ends out of programs that the test process starts.
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) {
        throw std::runtime_error{"pipe"};
    }
    ready_read_.reset(ready[0]);
    ready_write_.reset(ready[1]);
    release_read_.reset(release[0]);
    release_write_.reset(release[1]);
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error{"fork"};
    }
    // The child closes its copies of the parent's ends; otherwise its own copy of release_write_
    // would keep the pipe open and release would never reach it.
    if (pid_ == 0) {
        ::close(ready_read_.release());
        ::close(release_write_.release());
        // Groups and gid must change before the uid, since after setresuid the child no longer has
        // the privilege to change them; any failure exits with 100.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) {
            ::_exit(100);
        }
        ::_exit(body(*this));
    }
    // The parent drops the child's ends so that wait_ready sees end of file once the child exits
    // without writing.
    ready_write_.reset();
    release_read_.reset();
}

OtherAccount::~OtherAccount() {
    release();
    (void)wait();
}

void OtherAccount::ready() noexcept {
    char const byte = 1;
    (void)::write(ready_write_.get(), &byte, 1);
}

void OtherAccount::wait_for_release() noexcept {
    char byte = 0;
    // read returns 1 when a byte arrives or 0 at end of file after release; only EINTR repeats the
    // read.
    while (::read(release_read_.get(), &byte, 1) < 0 && errno == EINTR) {
    }
}

bool OtherAccount::released_within(int timeout_ms) noexcept {
    pollfd release{release_read_.get(), POLLIN, 0};
    // A timeout gives 0, which means false: the parent has not released within timeout_ms.
    return ::poll(&release, 1, timeout_ms) != 0;
}

bool OtherAccount::wait_ready() noexcept {
    char byte = 0;
    ssize_t n = 0;
    do {
        n = ::read(ready_read_.get(), &byte, 1);
    } while (n < 0 && errno == EINTR);
    // End of file gives 0, so this is false when the child exited, or failed with 100, before
    // calling ready().
    return n == 1;
}

void OtherAccount::release() noexcept {
    release_write_.reset();
}

int OtherAccount::wait() noexcept {
    // A status_ of -1 means the child has not been reaped; caching the result lets the destructor
    // call wait() again after a test did. A child ended by a signal gives 200.
    if (status_ < 0 && pid_ > 0) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 200;
    }
    return status_;
}

} // namespace morvane::test
