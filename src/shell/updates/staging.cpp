/*
 * Creates a uniquely named folder with mkdtemp and removes it with all its contents on
 * destruction, ignoring errors.
 */
#include "shell/updates/staging.h"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace morvane::updates {

Staging::Staging(std::filesystem::path const& parent, std::string_view prefix) {
    std::string templ = (parent / (std::string{prefix} + "XXXXXX")).string();
    // mkdtemp writes the chosen name over the six X characters in templ.
    if (::mkdtemp(templ.data()) != nullptr) {
        path_ = templ;
    } else {
        error_ = errno;
    }
}

Staging::~Staging() {
    if (!path_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}

} // namespace morvane::updates
