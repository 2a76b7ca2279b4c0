/*
 * Saves a variable's previous value or its absence, applies the new one, and restores the saved
 * state on destruction.
 */
#include "support/scoped_env.h"

#include <cstdlib>

namespace morvane::test {

namespace {
void apply(std::string const& name, std::optional<std::string> const& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}
} // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> const& value) : name_{std::move(name)} {
    if (char const* old = std::getenv(name_.c_str())) {
        // Copied now, because setenv may invalidate getenv's pointer.
        old_ = std::string{old};
    }
    apply(name_, value);
}

ScopedEnv::~ScopedEnv() {
    apply(name_, old_);
}

} // namespace morvane::test
