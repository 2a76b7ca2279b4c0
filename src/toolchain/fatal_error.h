// A fatal error abandons the operation that raised it. Thread tops, blocking jobs and the command dispatcher
// catch it (with every other exception) and turn it into their own answer; it never ends the process.
#pragma once

#include <stdexcept>
#include <string>

namespace morvane {

class FatalError : public std::runtime_error {
  public:
    explicit FatalError(std::string const& message) : std::runtime_error{message} {}
};

} // namespace morvane
