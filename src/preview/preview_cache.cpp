/*
 * Keeps on disk the byte ranges fetched for proxied preview streams, with one file per address
 * under one folder, keyed by the address's digest. Each entry records its total, content type,
 * stream version, sorted disjoint runs of stored bytes, reserved bytes, generation, file identity
 * and a shared lease. A Writer first reserves block budget, then writes with pwrite, then settles,
 * and only settling records a run. Every use of the disk is counted in file-system blocks against
 * one bound, and the bytes of retired entries whose lease is still held count too. A change of
 * generation turns away writers and fills of the old entry. One global Cache is made lazily, and
 * ScopedCache can swap it for another.
 */
#include "preview/preview_cache.h"

#include "preview/address_digest.h"
#include "preview/preview_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

namespace morvane::preview_cache {

namespace fs = std::filesystem;

namespace {

// Retries after EINTR and continues after short writes. A write of zero bytes or any other error
// returns false.
bool pwrite_all(int fd, std::string_view bytes, std::uint64_t offset) {
    while (!bytes.empty()) {
        ssize_t const w = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(w));
        offset += static_cast<std::uint64_t>(w);
    }
    return true;
}

std::optional<std::string> pread_exact(int fd, std::uint64_t offset, std::size_t length) {
    // An offset that does not fit off_t is refused before the cast.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return std::nullopt;
    }
    std::string out(length, '\0');
    std::size_t done = 0;
    while (done < length) {
        ssize_t const r = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes means the file ended before `length`, so a short file gives nothing instead
        // of a partial string.
        if (r <= 0) {
            return std::nullopt;
        }
        done += static_cast<std::size_t>(r);
    }
    return out;
}

// Clamps to the largest value on overflow: a start 10 below the maximum with a length of 20 gives
// the maximum.
std::uint64_t saturating_end(std::uint64_t start, std::uint64_t length) {
    return length > std::numeric_limits<std::uint64_t>::max() - start ? std::numeric_limits<std::uint64_t>::max()
                                                                      : start + length;
}

// The unit the folder's file system allocates in; a page when it cannot tell.
std::uint64_t file_system_block(fs::path const& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) == 0 && st.f_frsize > 0) {
        return st.f_frsize;
    }
    return 4096;
}

// The global slot is read and replaced only under this mutex, through CACHE() and ScopedCache.
std::mutex& global_mutex() {
    static std::mutex m;
    return m;
}

std::unique_ptr<Cache>& global_slot() {
    static std::unique_ptr<Cache> slot;
    return slot;
}

} // namespace

bool Writer::store(std::uint64_t offset, std::string_view bytes) {
    // Bytes past the stream's end are never recorded, so they are not written either: an answer longer than
    // its total would otherwise grow the file without bound.
    bytes = bytes.substr(0, offset < total_ ? std::min<std::uint64_t>(bytes.size(), total_ - offset) : 0);
    // Once a writer is refused, it never stores again.
    if (refused_ || bytes.empty() || offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return false;
    }
    // Reserving before the write counts the bytes in flight toward the bound. settle then frees
    // the reservation and, only when the write succeeded, records the run.
    auto const reserved = cache_->reserve(key_, generation_, offset, bytes.size());
    if (!reserved) {
        refused_ = true;
        return false;
    }
    bool const written = pwrite_all(fd_.get(), bytes, offset);
    cache_->settle(key_, generation_, offset, bytes.size(), *reserved, written);
    // A failed write may have left some of its bytes on disk, unrecorded: one such chunk per writer at most.
    refused_ = !written;
    return written;
}

std::optional<std::string> Writer::read(std::uint64_t offset, std::size_t length) const {
    return pread_exact(fd_.get(), offset, length);
}

Cache::Cache(fs::path folder, Limits limits) : folder_{std::move(folder)}, limits_{limits} {}

std::optional<std::uint64_t> Cache::admit(std::string_view address, std::uint64_t total,
                                          std::string const& content_type, http::StreamVersion const& version) {
    // A stream with a zero total is never cached.
    if (total == 0) {
        return std::nullopt;
    }
    std::lock_guard lock{mutex_};
    // The first admission empties the folder, which drops files left by earlier runs. The block
    // size is fixed at that moment, taken from the limits or, when those say 0, from the file
    // system.
    if (!wiped_) {
        std::error_code ec;
        fs::remove_all(folder_, ec);
        fs::create_directories(folder_, ec);
        if (ec || !fs::is_directory(folder_, ec)) {
            return std::nullopt;
        }
        block_ = limits_.block != 0 ? limits_.block : file_system_block(folder_);
        wiped_ = true;
    }
    std::uint64_t const k = key(address);
    auto const now = std::chrono::steady_clock::now();
    // An entry is reused only when its total and version match. Otherwise the old entry is retired
    // and a new one replaces it.
    if (auto it = entries_.find(k); it != entries_.end()) {
        // Bytes of answers not proven to be one file are never joined.
        if (it->second.total == total && it->second.version.same_as(version)) {
            it->second.last_used = now;
            return it->second.generation;
        }
        retire_locked(it);
    }
    // The least recently used other entries are evicted until there is room under max_entries,
    // which is taken as at least 1.
    while (entries_.size() >= std::max<std::size_t>(limits_.max_entries, 1) && evict_one_locked(k)) {
    }
    fs::path path = folder_ / (key_hex(address) + ".bin");
    ::unlink(path.c_str());
    std::uint64_t const generation = next_generation_++;
    entries_.emplace(k, Entry{std::move(path),
                              content_type,
                              {},
                              now,
                              total,
                              generation,
                              std::nullopt,
                              version,
                              0,
                              std::make_shared<Lease>(retired_)});
    return generation;
}

std::optional<std::pair<std::uint64_t, std::string>> Cache::lookup(std::string_view address) {
    std::lock_guard lock{mutex_};
    auto it = entries_.find(key(address));
    if (it == entries_.end()) {
        return std::nullopt;
    }
    // A lookup counts as a use for the least-recently-used eviction order.
    it->second.last_used = std::chrono::steady_clock::now();
    return std::pair{it->second.total, it->second.content_type};
}

void Cache::record(std::string_view address, std::uint64_t start, std::uint64_t length) {
    if (length == 0) {
        return;
    }
    std::uint64_t const k = key(address);
    std::lock_guard lock{mutex_};
    if (auto it = entries_.find(k); it != entries_.end()) {
        record_locked(k, it->second, start, length);
    }
}

void Cache::record_locked(std::uint64_t k, Entry& entry, std::uint64_t start, std::uint64_t length) {
    // The run is clamped to the total. An empty run, or one starting at or past the total, records
    // nothing but still counts as a use.
    std::uint64_t const clamped = std::min(saturating_end(start, length), entry.total);
    if (clamped > start) {
        entry.runs.push_back(Run{start, clamped});
        // Sorting and then merging joins runs that overlap or touch: [0,10), [10,20) and [30,40)
        // become [0,20) and [30,40).
        std::sort(entry.runs.begin(), entry.runs.end(), [](Run const& a, Run const& b) {
            return std::pair{a.start, a.end} < std::pair{b.start, b.end};
        });
        std::vector<Run> merged;
        for (auto const& r : entry.runs) {
            if (!merged.empty() && merged.back().end >= r.start) {
                merged.back().end = std::max(merged.back().end, r.end);
            } else {
                merged.push_back(r);
            }
        }
        entry.runs = std::move(merged);
    }
    entry.last_used = std::chrono::steady_clock::now();

    // Evicts other entries until the total use fits the bound, or until only this entry is left.
    while (used_locked() > limits_.bound && evict_one_locked(k)) {
    }
}

std::uint64_t Cache::used_locked() const {
    std::uint64_t sum = 0;
    for (auto const& [_, e] : entries_) {
        // Use is the whole blocks each entry's runs cover, plus its reserved bytes, plus the
        // retired bytes of leases still held.
        sum += blocks_locked(e.runs) + e.reserved;
    }
    return sum + retired_->load();
}

// Each run is widened to whole blocks, and a block shared by two runs is counted once. With blocks
// of 4096, the runs [0,100) and [200,5000) give 4096 for the first run and 4096 more for the
// second, from 4096 to 8192.
std::uint64_t Cache::blocks_locked(std::vector<Run> const& runs, std::optional<Run> more) const {
    std::uint64_t sum = 0;
    std::uint64_t counted_to = 0; // blocks before this offset are counted already
    auto const add = [&](Run const& r) {
        if (r.end <= r.start) {
            return;
        }
        std::uint64_t const from = std::max(r.start / block_ * block_, counted_to);
        std::uint64_t const to = saturating_end((r.end - 1) / block_ * block_, block_);
        sum += to > from ? to - from : 0;
        counted_to = std::max(counted_to, to);
    };
    for (auto const& r : runs) {
        // `more` is added in start order, because counted_to is only correct while runs arrive
        // sorted by start.
        if (more && more->start < r.start) {
            add(*std::exchange(more, std::nullopt));
        }
        add(r);
    }
    if (more) {
        add(*more);
    }
    return sum;
}

void Cache::retire_locked(Entries::iterator it) {
    Entry& entry = it->second;
    // A lease still held by an answer or writer keeps the entry's blocks in the retired count, so
    // they stay within the bound after the entry is gone.
    if (entry.lease.use_count() > 1) {
        entry.lease->bytes = blocks_locked(entry.runs) + entry.reserved;
        *retired_ += entry.lease->bytes;
    }
    ::unlink(entry.path.c_str());
    entries_.erase(it);
}

bool Cache::evict_one_locked(std::uint64_t keep) {
    auto victim = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        // The least recently used entry other than `keep` is chosen; with no such entry the
        // eviction returns false.
        if (it->first != keep && (victim == entries_.end() || it->second.last_used < victim->second.last_used)) {
            victim = it;
        }
    }
    if (victim == entries_.end()) {
        return false;
    }
    Entry const& entry = victim->second;
    // Emptied before it is unlinked: a writer or an answer that still holds the file must not keep its blocks.
    // Only the file the runs were written to, and never through a link or into a device.
    if (entry.file) {
        // O_NONBLOCK keeps the open from waiting on something that is not a regular file, and the
        // check that follows truncates only the recorded file.
        UniqueFd fd{::open(entry.path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
        struct stat st {};
        if (fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
            FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)} == *entry.file) {
            (void)::ftruncate(fd.get(), 0);
        }
    }
    ::unlink(entry.path.c_str());
    entries_.erase(victim);
    return true;
}

std::optional<std::uint64_t> Cache::reserve(std::uint64_t k, std::uint64_t generation, std::uint64_t offset,
                                            std::uint64_t length) {
    std::lock_guard lock{mutex_};
    auto it = entries_.find(k);
    if (it == entries_.end() || it->second.generation != generation) {
        return std::nullopt; // replaced or evicted: its writers store nothing more
    }
    Entry& entry = it->second;
    std::uint64_t const end = std::min(saturating_end(offset, length), entry.total);
    std::uint64_t const held = blocks_locked(entry.runs);
    // Only the blocks this range adds beyond those already held are reserved. With runs [0,4096)
    // and a write of [4000,5000), that is 4096 fresh bytes.
    std::uint64_t const fresh = end > offset ? blocks_locked(entry.runs, Run{offset, end}) - held : 0;
    std::uint64_t const cap = std::min(limits_.entry_cap, limits_.bound);
    std::uint64_t const own = held + entry.reserved;
    // An entry may grow to the smaller of entry_cap and bound. `cap - own` is computed only once
    // own is no greater than cap, so it cannot wrap.
    if (own > cap || fresh > cap - own) {
        return std::nullopt;
    }
    // Other entries are evicted to make room. When none is left to evict, the write is refused.
    while (used_locked() + fresh > limits_.bound) {
        if (!evict_one_locked(k)) {
            return std::nullopt;
        }
    }
    entry.reserved += fresh;
    entry.last_used = std::chrono::steady_clock::now();
    return fresh;
}

void Cache::settle(std::uint64_t k, std::uint64_t generation, std::uint64_t offset, std::uint64_t length,
                   std::uint64_t reserved, bool written) {
    std::lock_guard lock{mutex_};
    auto it = entries_.find(k);
    if (it == entries_.end() || it->second.generation != generation) {
        return;
    }
    // The reservation is subtracted with a floor at zero.
    it->second.reserved -= std::min(reserved, it->second.reserved);
    if (written) {
        record_locked(k, it->second, offset, length);
    }
}

std::optional<std::uint64_t> Cache::cached_run_end(std::string_view address, std::uint64_t offset) {
    std::lock_guard lock{mutex_};
    auto it = entries_.find(key(address));
    if (it == entries_.end()) {
        return std::nullopt;
    }
    for (auto const& r : it->second.runs) {
        // Since runs never touch, the first run containing the offset is its only one.
        if (r.start <= offset && offset < r.end) {
            return r.end;
        }
    }
    return std::nullopt;
}

RunProbe Cache::probe(std::uint64_t k, std::uint64_t generation, std::uint64_t offset) {
    std::lock_guard lock{mutex_};
    auto it = entries_.find(k);
    if (it == entries_.end() || it->second.generation != generation) {
        // The first field reports that the entry is gone or now belongs to another generation.
        return RunProbe{true, std::nullopt};
    }
    for (auto const& r : it->second.runs) {
        if (r.start <= offset && offset < r.end) {
            return RunProbe{false, r.end};
        }
    }
    return RunProbe{false, std::nullopt};
}

std::uint64_t Cache::next_cached_start(std::string_view address, std::uint64_t offset, std::uint64_t limit) {
    std::lock_guard lock{mutex_};
    auto it = entries_.find(key(address));
    if (it == entries_.end()) {
        return limit;
    }
    for (auto const& r : it->second.runs) {
        // Runs are sorted, so the first run starting after the offset is the nearest one, capped
        // at `limit`. A run that already contains the offset is skipped.
        if (r.start > offset) {
            return std::min(r.start, limit);
        }
    }
    return limit;
}

std::optional<fs::path> Cache::path_for(std::string_view address) {
    std::lock_guard lock{mutex_};
    auto it = entries_.find(key(address));
    if (it == entries_.end()) {
        return std::nullopt;
    }
    return it->second.path;
}

std::optional<CachedFile> Cache::open_cached(std::string_view address, std::uint64_t start, std::uint64_t end) {
    // An empty or reversed range is never served.
    if (start >= end) {
        return std::nullopt;
    }
    std::uint64_t const k = key(address);
    std::lock_guard lock{mutex_};
    auto it = entries_.find(k);
    if (it == entries_.end()) {
        return std::nullopt;
    }
    Entry& entry = it->second;
    // Runs never touch, so a range held at all is held by one run.
    auto const held = [&] {
        return std::any_of(entry.runs.begin(), entry.runs.end(),
                           [&](Run const& r) { return r.start <= start && end <= r.end; });
    };
    if (!held()) {
        return std::nullopt;
    }
    UniqueFd fd{::open(entry.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (!fd) {
        if (errno == ENOENT) {
            forget_locked(entry); // deleted behind our back: its bytes are gone
        }
        return std::nullopt;
    }
    // Adopting may forget the runs when the file on disk is another file or is too short, so the
    // range is checked again.
    if (!adopt_locked(entry, fd.get()) || !held()) {
        return std::nullopt;
    }
    entry.last_used = std::chrono::steady_clock::now();
    struct Holder {
        UniqueFd fd;
        std::shared_ptr<Lease const> lease;
    };
    // The descriptor that is returned shares ownership with the lease, so the entry's blocks stay
    // counted for as long as the caller holds the descriptor.
    auto holder = std::make_shared<Holder const>(Holder{std::move(fd), entry.lease});
    return CachedFile{entry.path, std::shared_ptr<UniqueFd const>{holder, &holder->fd}};
}

std::optional<Writer> Cache::open_writer(std::string_view address, std::optional<std::uint64_t> generation) {
    std::uint64_t const k = key(address);
    std::lock_guard lock{mutex_};
    auto it = entries_.find(k);
    // When a generation is given, it must still match; a writer of a replaced entry is refused.
    if (it == entries_.end() || (generation && it->second.generation != *generation)) {
        return std::nullopt;
    }
    Entry& entry = it->second;
    // Opened under the lock: a replacement or eviction cannot unlink the file between our look-up and the open,
    // so the descriptor always belongs to the generation captured here.
    auto const open = [&] {
        // Creates the file with mode 0600 when it is missing, and never opens it through a link.
        return UniqueFd{::open(entry.path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)};
    };
    UniqueFd fd = open();
    if (!fd && errno == ENOENT) {
        // The folder was removed while we ran (a temp cleaner): make it again.
        std::error_code ec;
        fs::create_directories(folder_, ec);
        fd = open();
    }
    if (!fd || !adopt_locked(entry, fd.get())) {
        return std::nullopt;
    }
    return Writer{*this, k, entry.generation, entry.total, entry.version, std::move(fd), entry.lease};
}

bool Cache::adopt_locked(Entry& entry, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    FileId const id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    // The runs are sorted, so the last run's end is the smallest size the file must have.
    std::uint64_t const needed = entry.runs.empty() ? 0 : entry.runs.back().end;
    // A file created anew (also one that reuses the old inode number) is shorter than the runs it never held.
    if ((entry.file && *entry.file != id) || static_cast<std::uint64_t>(st.st_size) < needed) {
        forget_locked(entry);
    }
    // The identity is recorded, even after a forget, so later opens can be compared with it.
    entry.file = id;
    return true;
}

void Cache::forget_locked(Entry& entry) {
    entry.runs.clear();
    entry.file.reset();
    // Writers and fills of the old file must neither record nor read under the new one.
    entry.generation = next_generation_++;
}

void Cache::drop(std::uint64_t k, std::uint64_t generation) {
    std::lock_guard lock{mutex_};
    // Only the generation the caller holds is retired; a newer entry under the same key is left
    // alone.
    if (auto it = entries_.find(k); it != entries_.end() && it->second.generation == generation) {
        retire_locked(it);
    }
}

std::vector<Run> Cache::runs(std::string_view address) {
    std::lock_guard lock{mutex_};
    auto it = entries_.find(key(address));
    return it == entries_.end() ? std::vector<Run>{} : it->second.runs;
}

std::uint64_t Cache::cached_bytes() {
    std::lock_guard lock{mutex_};
    // The figure includes reserved bytes and retired bytes still held by leases.
    return used_locked();
}

std::size_t Cache::entry_count() {
    std::lock_guard lock{mutex_};
    return entries_.size();
}

fs::path cache_dir() {
    return http::preview_folder() / "stream";
}

Cache& CACHE() {
    std::lock_guard lock{global_mutex()};
    auto& slot = global_slot();
    // The global cache is made on the first call, under the global mutex.
    if (!slot) {
        fs::path dir;
        try {
            dir = cache_dir();
        } catch (...) {
            // No safe temporary root: a folder that cannot be created keeps the cache empty.
            dir = fs::path{"/nonexistent"} / http::kPreviewFolderName / "stream";
        }
        slot = std::make_unique<Cache>(dir, kLimits);
    }
    return *slot;
}

ScopedCache::ScopedCache(fs::path folder, std::uint64_t bound)
    : ScopedCache{std::move(folder), Limits{bound, std::min(kLimits.entry_cap, bound)}} {}

ScopedCache::ScopedCache(fs::path folder, Limits limits) {
    std::lock_guard lock{global_mutex()};
    // The previous global cache is kept and put back by the destructor, so nested scopes restore
    // in reverse order.
    previous_ = std::exchange(global_slot(), std::make_unique<Cache>(std::move(folder), limits));
}

ScopedCache::~ScopedCache() {
    std::lock_guard lock{global_mutex()};
    global_slot() = std::move(previous_);
}

std::optional<std::pair<std::uint64_t, std::string>> lookup(std::string_view address) {
    return CACHE().lookup(address);
}
void record(std::string_view address, std::uint64_t start, std::uint64_t length) {
    CACHE().record(address, start, length);
}
std::optional<std::uint64_t> cached_run_end(std::string_view address, std::uint64_t offset) {
    return CACHE().cached_run_end(address, offset);
}
std::uint64_t next_cached_start(std::string_view address, std::uint64_t offset, std::uint64_t limit) {
    return CACHE().next_cached_start(address, offset, limit);
}
std::optional<fs::path> path_for(std::string_view address) {
    return CACHE().path_for(address);
}

std::optional<std::string> read_at(fs::path const& path, std::uint64_t offset, std::size_t length) {
    // The path is opened anew for each read, never through a link. A short file gives nullopt.
    UniqueFd fd{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (!fd) {
        return std::nullopt;
    }
    return pread_exact(fd.get(), offset, length);
}

} // namespace morvane::preview_cache
