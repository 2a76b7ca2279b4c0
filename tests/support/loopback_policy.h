// A target policy for tests whose upstream is a loopback fixture server: 127.0.0.1 passes both the address-text
// test and the connect-time address test; everything else is judged exactly as in production.
//
//   morvane::test::ScopedLoopbackPolicy allow_fixtures;       // for the scope of a test
#pragma once

#include "preview/target_protection.h"

namespace morvane::test {

[[nodiscard]] http::TargetPolicy loopback_policy();

class ScopedLoopbackPolicy {
  public:
    ScopedLoopbackPolicy() : scoped_{loopback_policy()} {}

  private:
    http::ScopedTargetPolicy scoped_;
};

} // namespace morvane::test
