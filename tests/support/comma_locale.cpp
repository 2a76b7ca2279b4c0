/*
 * Generates the de_DE.UTF-8 locale with localedef into a temporary folder once per process, and
 * switches the whole process to it for a scope, restoring the previous locale name afterwards.
 */
#include "support/comma_locale.h"

#include <clocale>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "support/temp_dir.h"
#include "toolchain/process.h"

namespace morvane::test {

std::filesystem::path comma_locale_path() {
    static std::once_flag once;
    // Removed when the process exits (a mapped locale file may go; the mapping stays valid).
    static std::optional<TempDir> folder;
    // If localedef fails, the exception leaves call_once unset, so a later call tries again.
    std::call_once(once, [] {
        TempDir made{"morvane-locale"};
        auto cmd = proc::command("/usr/bin/localedef");
        cmd.add_args({"-i", "de_DE", "-f", "UTF-8", (made.path() / kCommaLocale).string()});
        auto const run = proc::run(std::move(cmd));
        if (!run.status.success()) {
            throw std::runtime_error{"localedef failed: " + run.err};
        }
        folder.emplace(std::move(made));
    });
    if (!folder) {
        throw std::runtime_error{"the comma locale could not be made"};
    }
    return folder->path();
}

ScopedCommaLocale::ScopedCommaLocale() {
    // A null argument only queries the current name; it is kept for the destructor.
    char const* current = std::setlocale(LC_ALL, nullptr);
    previous_ = current != nullptr ? current : "C";
    ::setenv("LOCPATH", comma_locale_path().c_str(), 1);
    if (std::setlocale(LC_ALL, kCommaLocale) == nullptr) {
        throw std::runtime_error{"setlocale refused the comma locale"};
    }
}

ScopedCommaLocale::~ScopedCommaLocale() {
    std::setlocale(LC_ALL, previous_.c_str());
}

} // namespace morvane::test
