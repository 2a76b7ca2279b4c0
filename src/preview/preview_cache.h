// The byte-range cache of proxied preview streams: per stream address one sparse file on disk holding the byte
// runs fetched so far, and an in-memory index of those runs. The folder ("stream" in the preview folder,
// preview_files.h) is emptied at the first entry of each run; lookups use the index only.
//
// Sizes (Limits): the bytes of all entries together, and of any one entry, stay under their caps at every moment,
// not only between writes, counted in the file system's whole blocks; the number of entries stays under its own
// cap (admitting one more evicts the least recently used). A writer reserves room before it writes: when the entry
// would pass its own cap, or the whole cache its bound even after evicting other streams (least recently used first,
// never the one written to), the writer stores nothing more and its answer passes through uncached. An evicted file is
// emptied at once, so descriptors still open on it hold no disk space; answers still reading it are cut off. A file
// replaced by a new version is left to the answers still reading it, and its bytes count against the bound until the
// last of them (and of its writers) lets go.
//
// Every entry belongs to one version of the stream (http::StreamVersion). An answer of another version, or one
// that proves no version, replaces the entry instead of adding to it; so an entry without a known version only
// ever holds the bytes of the one answer that made it.
//
// Every entry has a generation. Writers open the entry's file once (O_NOFOLLOW) and write and record only while
// their generation is the entry's: a replaced or evicted entry's writers store nothing more, so no stale byte is
// ever marked as cached and no file is recreated behind the index's back.
//
// The runs belong to one file: the entry remembers the identity (device, inode) of the file they were written to.
// Whoever opens the path (a writer, a cached answer) first checks that it is still that file and at least as long
// as the runs; a file deleted, replaced or cut short by someone else makes the entry forget its runs (and start a
// new generation) instead of serving the holes of a new sparse file. A writer that finds the folder gone creates it
// again.
//
// All index operations take one mutex for their whole run (the wipe and the deletion of replaced or evicted files
// included, so a file is never removed under a writer that is about to open it); reads and writes of the file
// contents happen outside it.
#pragma once

#include "platform/unique_fd.h"
#include "preview/stream_version.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace morvane::preview_cache {

// The cache's sizes. Bytes count as the whole blocks of the file system that hold them: a stream of ten bytes
// takes a block of disk, and so of the bound.
struct Limits {
    std::uint64_t bound = 2147483648ULL;    // all entries together: 2 GiB
    std::uint64_t entry_cap = 536870912ULL; // one stream: a quarter of the bound, so one cannot crowd out the rest
    // Streams held at once (each a file, an inode and an index entry); the least recently used one goes first.
    std::size_t max_entries = 4096;
    // The unit bytes are counted in; 0: the block size of the folder's file system.
    std::uint64_t block = 0;
};
inline constexpr Limits kLimits{};
inline constexpr std::uint64_t kDefaultBound = kLimits.bound;
// One cache read, and so one frame of a filled answer: 8 queued frames hold half a MiB, not two.
inline constexpr std::size_t kReadPiece = 65536;

struct Run {
    std::uint64_t start = 0;
    std::uint64_t end = 0; // exclusive
    bool operator==(Run const&) const = default;
};

class Cache;

// One writer's view of an entry: the file opened once and the generation it belongs to.
class Writer {
  public:
    Writer(Cache& cache, std::uint64_t key, std::uint64_t generation, std::uint64_t total, http::StreamVersion version,
           UniqueFd fd, std::shared_ptr<void const> lease)
        : cache_{&cache}, key_{key}, generation_{generation}, total_{total}, version_{std::move(version)},
          fd_{std::move(fd)}, lease_{std::move(lease)} {}

    // Writes the bytes at the offset (those before the total) and records them when the write succeeded. False
    // when nothing was stored (the caller relays the bytes anyway). Once a store is refused for room, because the
    // entry was replaced or evicted, or because the write failed, every later one is too: the rest of the answer
    // passes uncached.
    bool store(std::uint64_t offset, std::string_view bytes);
    // Reads exactly `length` bytes at the offset from the same file; nullopt on error or a short file.
    [[nodiscard]] std::optional<std::string> read(std::uint64_t offset, std::size_t length) const;

    [[nodiscard]] std::uint64_t generation() const noexcept { return generation_; }
    [[nodiscard]] std::uint64_t key() const noexcept { return key_; }
    // The stream length of the entry this writer belongs to.
    [[nodiscard]] std::uint64_t total() const noexcept { return total_; }
    // The version of the stream this writer's entry holds.
    [[nodiscard]] http::StreamVersion const& version() const noexcept { return version_; }

  private:
    Cache* cache_;
    std::uint64_t key_;
    std::uint64_t generation_;
    std::uint64_t total_;
    http::StreamVersion version_;
    UniqueFd fd_;
    std::shared_ptr<void const> lease_; // keeps a replaced file's bytes counted while this writer holds it
    bool refused_ = false;
};

// An entry's file opened for reading, with the path it was opened at. The descriptor keeps the file's bytes
// counted against the bound while it is held, also after the entry let go of the file.
struct CachedFile {
    std::filesystem::path path;
    std::shared_ptr<UniqueFd const> file;
};

// Where an offset stands in an entry, for a fill that opened it under a generation.
struct RunProbe {
    bool stale = false;                   // the entry is gone or was replaced since the fill opened it
    std::optional<std::uint64_t> run_end; // end of the run holding the offset, when cached
};

class Cache {
  public:
    Cache(std::filesystem::path folder, Limits limits);
    Cache(Cache const&) = delete;
    Cache& operator=(Cache const&) = delete;

    // An entry for this total and version exists afterwards: the one there when it has the same total and is
    // proven the same version, else a new one (replacing any other). Answers the entry's generation; nullopt when
    // the cache cannot take the stream.
    [[nodiscard]] std::optional<std::uint64_t> admit(std::string_view address, std::uint64_t total,
                                                     std::string const& content_type,
                                                     http::StreamVersion const& version);
    [[nodiscard]] std::optional<std::pair<std::uint64_t, std::string>> lookup(std::string_view address);
    // Records bytes of the current entry (whatever its generation).
    void record(std::string_view address, std::uint64_t start, std::uint64_t length);
    [[nodiscard]] std::optional<std::uint64_t> cached_run_end(std::string_view address, std::uint64_t offset);
    [[nodiscard]] RunProbe probe(std::uint64_t key, std::uint64_t generation, std::uint64_t offset);
    [[nodiscard]] std::uint64_t next_cached_start(std::string_view address, std::uint64_t offset, std::uint64_t limit);
    [[nodiscard]] std::optional<std::filesystem::path> path_for(std::string_view address);
    // The entry's file opened for reading when [start, end) lies wholly in one cached run, else nullopt; marks the
    // entry used. Opened under the lock, so the descriptor holds the generation whose runs were checked: a later
    // replacement or eviction unlinks the path but leaves these bytes as they were.
    [[nodiscard]] std::optional<CachedFile> open_cached(std::string_view address, std::uint64_t start,
                                                        std::uint64_t end);
    // Opens the entry's file for reading and writing (created when missing, with its folder, never through a
    // link). A file that is not the one the runs were written to makes the entry forget them first. With a
    // generation, only the entry of that generation is opened (the one an answer was admitted to).
    [[nodiscard]] std::optional<Writer> open_writer(std::string_view address,
                                                    std::optional<std::uint64_t> generation = std::nullopt);
    // Removes the entry and its file when it is still the generation given (the stream changed upstream).
    void drop(std::uint64_t key, std::uint64_t generation);

    // A writer's room for bytes [offset, offset + length) of its entry, taken before it writes them: the bytes
    // not cached yet, or nullopt when they do not fit (or the generation is gone). settle() gives the room back
    // once the write is done, recording the bytes when it succeeded.
    [[nodiscard]] std::optional<std::uint64_t> reserve(std::uint64_t key, std::uint64_t generation,
                                                       std::uint64_t offset, std::uint64_t length);
    void settle(std::uint64_t key, std::uint64_t generation, std::uint64_t offset, std::uint64_t length,
                std::uint64_t reserved, bool written);

    [[nodiscard]] std::filesystem::path const& dir() const noexcept { return folder_; }
    // For tests and diagnostics.
    [[nodiscard]] std::vector<Run> runs(std::string_view address);
    // Cached and reserved bytes in whole blocks, with those of replaced files still held.
    [[nodiscard]] std::uint64_t cached_bytes();
    [[nodiscard]] std::size_t entry_count();

  private:
    struct FileId {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(FileId const&) const = default;
    };
    // An entry's file as its entry, writers and answers share it. When the entry lets go of the file (a new
    // version replaced it) its bytes move to the retired count, where they stay until the last holder is gone.
    struct Lease {
        std::shared_ptr<std::atomic<std::uint64_t>> retired;
        std::uint64_t bytes = 0; // set, under the lock, when the entry let go while others still held the file
        explicit Lease(std::shared_ptr<std::atomic<std::uint64_t>> count) : retired{std::move(count)} {}
        Lease(Lease const&) = delete;
        Lease& operator=(Lease const&) = delete;
        ~Lease() { *retired -= bytes; }
    };
    struct Entry {
        std::filesystem::path path;
        std::string content_type;
        std::vector<Run> runs;
        std::chrono::steady_clock::time_point last_used;
        std::uint64_t total = 0;
        std::uint64_t generation = 0;
        std::optional<FileId> file; // the file the runs were written to, once one was opened
        http::StreamVersion version;
        std::uint64_t reserved = 0; // room taken by writes in progress
        std::shared_ptr<Lease> lease;
    };
    using Entries = std::unordered_map<std::uint64_t, Entry>;
    void record_locked(std::uint64_t key, Entry& entry, std::uint64_t start, std::uint64_t length);
    // Cached and reserved bytes of all entries.
    [[nodiscard]] std::uint64_t used_locked() const;
    // The whole blocks that the runs (and optionally one more range) touch.
    [[nodiscard]] std::uint64_t blocks_locked(std::vector<Run> const& runs, std::optional<Run> more = {}) const;
    // Evicts the least recently used entry other than `keep`; false when there is none.
    bool evict_one_locked(std::uint64_t keep);
    // Unlinks the entry's file and removes the entry; its bytes stay counted while answers or writers hold it.
    void retire_locked(Entries::iterator it);
    // Checks the opened file against the entry: adopts it when it may hold the runs, else forgets the runs (and
    // starts a new generation) and adopts it empty. False when the file could not be examined.
    bool adopt_locked(Entry& entry, int fd);
    void forget_locked(Entry& entry);

    std::filesystem::path folder_;
    Limits limits_;
    std::mutex mutex_;
    Entries entries_;
    // Bytes of files that entries let go of while others still held them (shared with the leases, which may
    // outlive the cache).
    std::shared_ptr<std::atomic<std::uint64_t>> retired_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    bool wiped_ = false;
    std::uint64_t block_ = 1; // set at the wipe
    std::uint64_t next_generation_ = 1;
};

// The cache folder of the process-wide cache: preview_folder() + "stream".
[[nodiscard]] std::filesystem::path cache_dir();

// The process-wide cache (built on first use).
[[nodiscard]] Cache& CACHE();

// Replaces the process-wide cache with one over the given folder and sizes for the object's lifetime. Tests only.
class ScopedCache {
  public:
    ScopedCache(std::filesystem::path folder, std::uint64_t bound);
    ScopedCache(std::filesystem::path folder, Limits limits);
    ScopedCache(ScopedCache const&) = delete;
    ScopedCache& operator=(ScopedCache const&) = delete;
    ~ScopedCache();

  private:
    std::unique_ptr<Cache> previous_;
};

// The process-wide cache's operations.
[[nodiscard]] std::optional<std::pair<std::uint64_t, std::string>> lookup(std::string_view address);
void record(std::string_view address, std::uint64_t start, std::uint64_t length);
[[nodiscard]] std::optional<std::uint64_t> cached_run_end(std::string_view address, std::uint64_t offset);
[[nodiscard]] std::uint64_t next_cached_start(std::string_view address, std::uint64_t offset, std::uint64_t limit);
[[nodiscard]] std::optional<std::filesystem::path> path_for(std::string_view address);

// Exactly `length` bytes of the file at the offset (positional reads, no lock); nullopt on any error or a short
// file.
[[nodiscard]] std::optional<std::string> read_at(std::filesystem::path const& path, std::uint64_t offset,
                                                 std::size_t length);

} // namespace morvane::preview_cache
