// What every fuzz target shares: a property that must hold for any input stops the run with a stack trace.
#pragma once

#include <cstdlib>

namespace morvane::fuzz {

inline void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

} // namespace morvane::fuzz
