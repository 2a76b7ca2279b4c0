/*
 * Decides between the inner and outer run by one environment variable. The outer run starts this
 * same test binary again under unshare, filtered to the current test and with the variable set. It
 * judges the inner run by its exit status and by gtest's summary line. The inner run only brings
 * up loopback when asked and returns true.
 */
#include "support/private_namespaces.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "toolchain/process.h"

namespace morvane::test {

namespace {

constexpr char const* kInsideVariable = "MORVANE_PRIVATE_NAMESPACES";

} // namespace

bool in_private_namespaces() noexcept {
    return std::getenv(kInsideVariable) != nullptr;
}

bool inside_private_namespaces(Namespaces wanted) {
    if (in_private_namespaces()) {
        if (wanted.network) {
            // A new network namespace starts with lo down, so the inner run raises it before the
            // test binds to loopback addresses.
            auto const up = proc::run(proc::command("/usr/sbin/ip").add_args({"link", "set", "lo", "up"}));
            EXPECT_TRUE(up.status.success()) << up.err;
        }
        return true;
    }
    auto const* info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto cmd = proc::command("/usr/bin/unshare");
    if (::geteuid() != 0) {
        // Without root, -r creates a user namespace that maps the caller to root, which unshare
        // needs for the other namespaces.
        cmd.arg("-r");
    }
    if (wanted.mounts) {
        // Private propagation keeps the inner run's mounts from reaching the outer mount
        // namespace.
        cmd.add_args({"-m", "--propagation", "private"});
    }
    if (wanted.network) {
        cmd.arg("-n");
    }
    // env sets the marker variable for the child; /proc/self/exe re-runs exactly this binary.
    cmd.add_args({"/usr/bin/env", std::string{kInsideVariable} + "=1",
                  std::filesystem::read_symlink("/proc/self/exe").string(),
                  std::string{"--gtest_filter="} + info->test_suite_name() + "." + info->name()});
    auto const inside = proc::run(std::move(cmd));
    EXPECT_TRUE(inside.status.success()) << inside.out << inside.err;
    // A zero exit status alone is not enough, because a filter that matches nothing also succeeds;
    // the summary line shows that one test ran and passed.
    EXPECT_NE(inside.out.find("[  PASSED  ] 1 test"), std::string::npos) << inside.out << inside.err;
    return false;
}

} // namespace morvane::test
