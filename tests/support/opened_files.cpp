/*
 * Wraps a successful OpenedFile::open in a shared pointer to const, and turns any other variant
 * alternative into a runtime_error that names the path.
 */
#include "support/opened_files.h"

#include <stdexcept>
#include <variant>

namespace morvane::test {

std::shared_ptr<local_files::OpenedFile const> opened(std::filesystem::path const& file) {
    auto result = local_files::OpenedFile::open(file);
    auto* const opened = std::get_if<local_files::OpenedFile>(&result);
    if (opened == nullptr) {
        throw std::runtime_error{"cannot open " + file.string()};
    }
    // The OpenedFile is moved out of the variant into the shared object.
    return std::make_shared<local_files::OpenedFile const>(std::move(*opened));
}

} // namespace morvane::test
