/*
 * Walks root/relative one name at a time from the root's descriptor, opening each step with openat
 * and O_NOFOLLOW, so a link on the way fails that open and the invalid descriptor is returned.
 */
#include "platform/folder_walk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace morvane {

UniqueFd open_folder_nofollow(std::filesystem::path const& root, std::filesystem::path const& relative, bool create) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd dir{::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    for (auto const& part : relative) {
        if (!dir) {
            break;
        }
        // An EEXIST is passed over: the name that already exists is still opened below.
        if (create && ::mkdirat(dir.get(), part.c_str(), 0700) != 0 && errno != EEXIST) {
            return UniqueFd{};
        }
        dir = UniqueFd{::openat(dir.get(), part.c_str(), kFlags)};
    }
    return dir;
}

} // namespace morvane
