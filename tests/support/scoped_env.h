// Sets or removes one environment variable for a scope and restores the old value afterwards.
// Environment changes are process-wide: use it only in single-threaded stretches of a test (no live threads
// of the code under test reading the environment).
//
//   morvane::test::ScopedEnv home{"HOME", dir.path().string()};
//   morvane::test::ScopedEnv no_tmp{"TMPDIR", std::nullopt};   // unset
#pragma once

#include <optional>
#include <string>

namespace morvane::test {

class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> const& value);
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;
    ~ScopedEnv();

  private:
    std::string name_;
    std::optional<std::string> old_;
};

} // namespace morvane::test
