#include "shell/updates/install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "platform/unique_fd.h"
#include "platform/write_all.h"
#include "shell/updates/rollback.h"
#include "shell/updates/staging.h"
#include "toolchain/process.h"
#include "toolchain/text.h"

namespace morvane::updates {

namespace fs = std::filesystem;
using shell::errno_text;
using shell::fail;
using shell::Result;

namespace {

Result<> write_package(fs::path const& file, std::string_view bytes) {
    UniqueFd fd{::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (!fd) {
        return fail("cannot write the package: " + errno_text(errno));
    }
    if (int const err = write_all(fd.get(), bytes); err != 0) {
        return fail("cannot write the package: " + errno_text(err));
    }
    return {};
}

// True when a link in the unpacked tree leads to a folder outside it. The archive may hold links (the tool links
// of the bundle point at the system's tools), but a linked folder would make every path through it, the
// program's included, name files that the signature never covered.
bool links_a_folder_outside(fs::path const& unpacked) {
    std::error_code ec;
    auto const root = fs::canonical(unpacked, ec);
    if (ec) {
        return true;
    }
    for (fs::recursive_directory_iterator it{unpacked, ec}, end; !ec && it != end; it.increment(ec)) {
        if (!it->is_symlink(ec) || ec) {
            continue;
        }
        std::error_code follow;
        if (!fs::is_directory(it->path(), follow)) {
            continue; // a link to a file, or to nothing
        }
        auto const target = fs::canonical(it->path(), follow);
        auto const [r, t] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
        if (follow || r != root.end()) {
            return true;
        }
    }
    return static_cast<bool>(ec);
}

// The one "<name>.app" folder at the top of the unpacked tree, holding the program.
Result<fs::path> find_tree(fs::path const& unpacked) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (auto const& e : fs::directory_iterator{unpacked, ec}) {
        entries.push_back(e.path());
    }
    if (ec || entries.size() != 1 || !entries.front().filename().string().ends_with(".app") ||
        !fs::is_directory(fs::symlink_status(entries.front(), ec))) {
        return fail("the package does not hold exactly one .app folder");
    }
    if (links_a_folder_outside(unpacked)) {
        return fail("the package links to a folder outside its tree");
    }
    // Every step to the program is a real folder of the tree, so the program checked is the program installed.
    fs::path const contents = entries.front() / "Contents";
    fs::path const program = contents / "MacOS" / "morvane";
    if (!fs::is_directory(fs::symlink_status(contents, ec)) ||
        !fs::is_directory(fs::symlink_status(contents / "MacOS", ec)) ||
        !fs::is_regular_file(fs::symlink_status(program, ec)) || ::access(program.c_str(), X_OK) != 0) {
        return fail("the package's .app folder has no program Contents/MacOS/morvane");
    }
    return entries.front();
}

// Swaps the new tree in and keeps the old installation beside it (previous_of) for the way back.
Result<> swap_in(fs::path const& fresh, fs::path const& bundle, fs::path const& spare) {
    if (int const err = exchange_folders(fresh.c_str(), bundle.c_str(), spare.c_str()); err != 0) {
        return fail("cannot replace the installation: " + errno_text(err));
    }
    // `fresh` now holds the old installation. A previous one still kept from an earlier update is older still.
    auto const previous = previous_of(bundle);
    std::error_code ec;
    fs::remove_all(previous, ec);
    if (::rename(fresh.c_str(), previous.c_str()) != 0) {
        int const err = errno;
        static_cast<void>(exchange_folders(fresh.c_str(), bundle.c_str(), spare.c_str()));
        return fail("cannot keep the previous version: " + errno_text(err));
    }
    return {};
}

} // namespace

std::optional<fs::path> bundle_of(fs::path const& executable) {
    for (fs::path p = executable.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
        if (p.filename().string().ends_with(".app")) {
            return p;
        }
    }
    return std::nullopt;
}

Result<> install_package(std::string_view tar_gz, fs::path const& bundle) {
    std::error_code ec;
    if (!fs::is_directory(bundle, ec)) {
        return fail("the installation " + text::lossy_utf8(bundle.native()) + " is not a folder");
    }
    // Beside the bundle, so the final renames stay on one file system.
    Staging staging{bundle.parent_path(), ".morvane-update-"};
    if (staging.path().empty()) {
        return fail("cannot prepare the update beside the installation: " + errno_text(staging.error()));
    }
    fs::path const archive = staging.path() / "package.tar.gz";
    fs::path const unpacked = staging.path() / "unpacked";
    if (auto const written = write_package(archive, tar_gz); !written.ok()) {
        return written;
    }
    if (!fs::create_directory(unpacked, ec)) {
        return fail("cannot prepare the update: " + ec.message());
    }
    try {
        auto const out = proc::run(proc::command("/usr/bin/tar")
                                       .arg("--extract")
                                       .arg("--gzip")
                                       .arg("--no-same-owner")
                                       .arg("--file")
                                       .arg(archive.string())
                                       .arg("--directory")
                                       .arg(unpacked.string()));
        if (!out.status.success()) {
            return fail("cannot unpack the package (" + out.status.describe() + "): " + text::lossy_utf8(out.err));
        }
    } catch (std::exception const& e) {
        return fail(std::string{"cannot unpack the package: "} + e.what());
    }
    auto const tree = find_tree(unpacked);
    if (!tree.ok()) {
        return fail(tree.error());
    }
    return swap_in(tree.value(), bundle, staging.path() / "previous.app");
}

} // namespace morvane::updates
