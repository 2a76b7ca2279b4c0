/*
 * Checks that write_all delivers a buffer larger than a pipe can take in one write, and that it
 * answers the failing write's errno, or zero when there is nothing to write.
 */
#include "platform/write_all.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/unique_fd.h"

namespace morvane {
namespace {

TEST(WriteAll, ABufferLargerThanThePipeArrivesWholeAcrossPartialWrites) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd read_end{ends[0]};
    UniqueFd write_end{ends[1]};
    // 1 MiB of a repeating byte pattern, so a dropped, duplicated or reordered chunk changes the
    // received string.
    std::string sent(1 << 20, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<char>(i * 31 % 251);
    }
    std::string received;
    std::thread reader{[&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(read_end.get(), buffer, sizeof buffer)) > 0;) {
            received.append(buffer, static_cast<std::size_t>(n));
        }
    }};
    EXPECT_EQ(write_all(write_end.get(), sent), 0);
    // Closing the write end gives the reader end-of-file; without it read blocks and join never
    // returns.
    write_end.reset();
    reader.join();
    EXPECT_EQ(received, sent);
}

TEST(WriteAll, FailuresAnswerTheWritesErrno) {
    UniqueFd full{::open("/dev/full", O_WRONLY | O_CLOEXEC)};
    ASSERT_TRUE(full);
    EXPECT_EQ(write_all(full.get(), "x"), ENOSPC);
    EXPECT_EQ(write_all(-1, "x"), EBADF);
    EXPECT_EQ(write_all(-1, ""), 0); // nothing to write, nothing tried
}

} // namespace
} // namespace morvane
