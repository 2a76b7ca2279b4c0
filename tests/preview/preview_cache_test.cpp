/*
 * Tests the preview cache end to end: the address digest against Python's `hash` run in a
 * subprocess, the tables for parsing Range and Content-Range headers, how the cache admits
 * entries, merges byte runs and evicts streams under its limits, and how `serve_cached_preview`
 * and `tee_into_cache` mix cached file slices with gap fetches from a local RangeServer. `drain`
 * and `body_of` turn either body form, a channel or a file slice, into bytes plus a flag for a
 * normal end. The CacheTest fixture gives each test a cache folder in a temp dir and an executor
 * thread. Tests that build a smaller ScopedCache reach it through `CACHE()` and expect that
 * cache's limits while it lives.
 */
#include "preview/address_digest.h"
#include "preview/body_channel.h"
#include "preview/byte_ranges.h"
#include "preview/cached_preview.h"
#include "preview/preview_cache.h"
#include "preview/stream_version.h"
#include "support/executor_thread.h"
#include "support/loopback_policy.h"
#include "support/process_groups.h"
#include "support/range_server.h"
#include "support/temp_dir.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <thread>

namespace morvane {
namespace {

namespace asio = boost::asio;
using http::BodyChannel;
using http::PreviewRange;
using CacheRun = preview_cache::Run;
using test::RangeServer;

// Checks `key_hex` twice: against two fixed values, and against the hash that Python prints for
// the same bytes.
TEST(AddressDigest, KnownVectorsAndPythonOracle) {
    EXPECT_EQ(preview_cache::key_hex(""), "30406ea523c53def");
    EXPECT_EQ(preview_cache::key_hex("https://example.com/v.mp4"), "4c85c5c4b8d47b18");

    // Python hashes bytes with SipHash-1-3 and zero keys when PYTHONHASHSEED=0.
    std::vector<std::string> const inputs = {"a", "1234567", "12345678",
                                             "https://rr3---sn.googlevideo.com/videoplayback?x=1&y=\xc3\xa9",
                                             std::string(1000, 'z')};
    // For each hex line, the script decodes it, appends one 0xff byte, hashes the result and masks
    // it to an unsigned 64-bit value. It prints that value as lowercase hex, one line per input,
    // in input order.
    std::string script = "import sys\nfor h in sys.stdin.read().split():\n"
                         " print(format(hash(bytes.fromhex(h)+b'\\xff') & (2**64-1), 'x'))\n";
    // Inputs go to Python as hex, one per line. Bytes such as the two-byte UTF-8 sequence or a
    // 1000-byte run then survive the shell and the whitespace split unchanged.
    std::string hex_inputs;
    for (auto const& in : inputs) {
        for (unsigned char c : in) {
            char buf[3];
            // Casting through unsigned char keeps every byte at two digits; for example 'a'
            // becomes "61", and 0xc3 does not sign-extend.
            std::snprintf(buf, sizeof buf, "%02x", c);
            hex_inputs += buf;
        }
        hex_inputs += "\n";
    }
    test::TempDir dir;
    test::write_file(dir / "in.txt", hex_inputs);
    test::write_file(dir / "h.py", script);
    // The fixed seed makes Python's hash reproducible between runs; the input file is redirected
    // to the script's stdin.
    std::string const cmd = "PYTHONHASHSEED=0 python3 " + (dir / "h.py").string() + " < " + (dir / "in.txt").string();
    FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // Sixteen hex digits, a newline and the terminator fit well within 64 chars.
    char line[64];
    for (auto const& in : inputs) {
        ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
        std::string expected{line};
        // Drops the trailing newline. If the line held only newlines, npos + 1 wraps to 0 and the
        // whole string is erased.
        expected.erase(expected.find_last_not_of('\n') + 1);
        // Streams only the input's size on failure, so binary or 1000-byte inputs are named
        // without being printed.
        EXPECT_EQ(preview_cache::key_hex(in), expected) << in.size();
    }
    ::pclose(pipe);
}

// Parses the Range header by table. An absent header is its own kind. Open ends, ends beyond any
// length, spaces and '+' signs are accepted. Multiple ranges, suffix ranges, a capitalized or
// other unit, reversed bounds, non-digits, a missing dash, control bytes and a start one past
// 2^64-1 are Invalid. 2^64-1 itself is still Valid.
TEST(ByteRanges, PreviewRangeTable) {
    using K = http::ParsedRange::Kind;
    struct Row {
        std::optional<std::string> header;
        K kind;
        PreviewRange range;
    };
    std::vector<Row> const rows = {
        {std::nullopt, K::Absent, {}},
        {"bytes=100-", K::Valid, {100, std::nullopt}},
        {"bytes=0-99999", K::Valid, {0, 99999}},
        {"  bytes= 7 - 9 ", K::Valid, {7, 9}},
        {"bytes=+5-+6", K::Valid, {5, 6}},
        {"bytes=5-5", K::Valid, {5, 5}},
        {"bytes=0-1,5-6", K::Invalid, {}},
        {"bytes=-500", K::Invalid, {}},
        {"Bytes=0-", K::Invalid, {}},
        {"bytes=9-3", K::Invalid, {}},
        {"bytes=x-", K::Invalid, {}},
        {"bytes=5", K::Invalid, {}},
        {"bytes=18446744073709551616-", K::Invalid, {}},
        {"bytes=18446744073709551615-", K::Valid, {18446744073709551615ULL, std::nullopt}},
        {"bytes=1-\x01", K::Invalid, {}},
        {"items=0-", K::Invalid, {}},
    };
    for (auto const& row : rows) {
        // Each row gets its own header list, so rows do not leak into one another. The header name
        // is given in lower case.
        http::Headers headers;
        if (row.header) {
            headers.emplace_back("range", *row.header);
        }
        auto const parsed = http::parse_preview_range(headers);
        EXPECT_EQ(parsed.kind, row.kind) << row.header.value_or("<none>");
        // Only Valid rows carry a meaningful range, so the range is compared just for them.
        if (row.kind == K::Valid) {
            EXPECT_EQ(parsed.range, row.range) << *row.header;
        }
    }
}

TEST(ByteRanges, ContentRangeTable) {
    using CR = http::ContentRange;
    EXPECT_EQ(http::parse_content_range("bytes 0-99/1000"), (CR{0, 99, 1000}));
    EXPECT_EQ(http::parse_content_range(" bytes  5 - 9 / 10 "), (CR{5, 9, 10}));
    // 9-5 parses as given, so any check on order is left to the callers.
    EXPECT_EQ(http::parse_content_range("bytes 9-5/1"), (CR{9, 5, 1})); // no order is required
    for (auto const* bad : {"bytes 0-99/*", "bytes */1000", "bytes=0-99/1000", "bytes 0-99", "bytes 099/1000",
                            "bytes 0-x/1000", "Bytes 0-1/2", ""}) {
        EXPECT_FALSE(http::parse_content_range(bad).has_value()) << bad;
    }
}

// What a body yielded. `complete` is true only when a channel ended normally or a file slice was
// read in full.
struct Drained {
    std::string bytes;
    bool complete = false;
};

// Receives a channel body; with `close_after` frames the client goes away after that many. A body that has not
// ended within 30 s fails the test and is closed, which ends its producer.
Drained drain(test::ExecutorThread& loop, std::shared_ptr<BodyChannel> const& channel,
              std::optional<int> close_after = {}) {
    // The coroutine runs on the loop's executor, and `use_future` lets the test thread block on
    // its result with a timeout.
    auto received = asio::co_spawn(
        loop.executor(),
        [channel, close_after]() -> asio::awaitable<Drained> {
            Drained out;
            int frames = 0;
            try {
                // An empty frame ends the loop as a normal end. A system_error thrown by `receive`
                // is swallowed below, so a failing producer shows up as `complete` false with the
                // bytes received so far.
                while (auto frame = co_await channel->receive()) {
                    out.bytes += *frame;
                    // Closing the channel here stands in for a client that hangs up; the result
                    // keeps `complete` false.
                    if (close_after && ++frames >= *close_after) {
                        channel->close();
                        co_return out;
                    }
                }
                out.complete = true;
            } catch (boost::system::system_error const&) {
            }
            co_return out;
        },
        asio::use_future);
    if (received.wait_for(std::chrono::seconds{30}) != std::future_status::ready) {
        ADD_FAILURE() << "the body did not end";
        channel->close();
    }
    return received.get();
}

// The body of a cached answer, whichever form it takes: a channel is drained, a file slice read from its
// descriptor.
Drained body_of(test::ExecutorThread& loop, http::Response const& response) {
    // A file slice is read straight from the descriptor at its offset. `bytes` keeps the full
    // slice length even after a short read or a failed pread (-1), so callers must check
    // `complete`.
    if (auto const* slice = std::get_if<http::FileSlice>(&response.body)) {
        Drained out;
        out.bytes.resize(slice->length);
        auto const n =
            ::pread(slice->file->get(), out.bytes.data(), out.bytes.size(), static_cast<off_t>(slice->offset));
        out.complete = n == static_cast<ssize_t>(slice->length);
        return out;
    }
    return drain(loop, std::get<std::shared_ptr<BodyChannel>>(response.body));
}

// Gives a fixed byte sequence in which misplaced offsets show up. 131 is odd, so `i * 131` takes
// all 256 byte values within each block of 256, and `i / 256` shifts each block. For example, i =
// 1 gives 131 and i = 256 gives 1 rather than 0.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
    }
    return s;
}

// The version a RangeServer's serve_bytes answers name.
http::StreamVersion version_of(std::string_view bytes) {
    // The strong tag here is computed the same way the server computes it, so an entry admitted
    // with this version matches the server's answers. Only a length change can then tell them
    // apart.
    return http::StreamVersion{.etag = RangeServer::etag_of(bytes), .last_modified = {}};
}

// dir_ is declared first because cache_ builds its folder path from it.
class CacheTest : public ::testing::Test {
  protected:
    test::TempDir dir_;
    preview_cache::ScopedCache cache_{dir_ / "stream", preview_cache::kDefaultBound};
    test::ExecutorThread loop_;
};

TEST_F(CacheTest, EntriesRunsAndFirstUseWipe) {
    std::filesystem::create_directories(dir_ / "stream");
    test::write_file(dir_ / "stream" / "stale.bin", "old");
    http::StreamVersion const tagged{.etag = "\"a1\"", .last_modified = {}};
    // A total of 0 is refused.
    ASSERT_FALSE(preview_cache::CACHE().admit("a", 0, "video/mp4", {}));
    // By the time a real entry is admitted, files left in the folder from before are gone.
    ASSERT_TRUE(preview_cache::CACHE().admit("a", 1000, "video/mp4", tagged));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "stream" / "stale.bin"));
    // An entry's file is named by the address digest plus ".bin", inside the cache folder.
    EXPECT_EQ(preview_cache::path_for("a"), dir_ / "stream" / (preview_cache::key_hex("a") + ".bin"));

    auto& cache = preview_cache::CACHE();
    // Runs are half-open and merge when they touch. [0,100) and [100,200) join into [0,200).
    // Starting at 201 leaves byte 200 uncached, so [201,300) stays separate, and 950 + 500 is cut
    // to the total, giving [950,1000).
    preview_cache::record("a", 0, 100);
    preview_cache::record("a", 100, 100);
    preview_cache::record("a", 201, 99);
    preview_cache::record("a", 950, 500); // clamped at the total
    EXPECT_EQ(cache.runs("a"), (std::vector<CacheRun>{{0, 200}, {201, 300}, {950, 1000}}));
    // Byte 150 lies in [0,200), so its run ends at 200. Byte 200 lies in no run, which gives
    // nullopt.
    EXPECT_EQ(preview_cache::cached_run_end("a", 150), 200U);
    EXPECT_EQ(preview_cache::cached_run_end("a", 200), std::nullopt);
    // From 200 the next run starts at 201. From 201, which itself starts a run, the following
    // start, 950, is capped at the limit 900. An unknown address gives the limit.
    EXPECT_EQ(preview_cache::next_cached_start("a", 200, 1000), 201U);
    EXPECT_EQ(preview_cache::next_cached_start("a", 201, 900), 900U);
    EXPECT_EQ(preview_cache::next_cached_start("missing", 5, 77), 77U);

    // Overflowing ends saturate instead of wrapping.
    preview_cache::record("a", std::numeric_limits<std::uint64_t>::max() - 5, 100);
    preview_cache::record("a", 300, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(cache.runs("a"), (std::vector<CacheRun>{{0, 200}, {201, 1000}}));

    // With the same total and version the runs stay, and the first content type is kept: the new
    // type is ignored.
    ASSERT_TRUE(preview_cache::CACHE().admit("a", 1000, "video/webm", tagged)); // same total and version: kept
    EXPECT_EQ(cache.runs("a").size(), 2U);
    EXPECT_EQ(preview_cache::lookup("a")->second, "video/mp4");
    // A different total empties the runs and takes the new type.
    ASSERT_TRUE(preview_cache::CACHE().admit("a", 2000, "video/webm", tagged)); // another total starts over
    EXPECT_TRUE(cache.runs("a").empty());
    EXPECT_EQ(preview_cache::lookup("a"), (std::pair<std::uint64_t, std::string>{2000, "video/webm"}));

    // Only an answer proven to be the same file adds to an entry: another version, a weak tag or none starts over.
    for (auto const& other : {http::StreamVersion{.etag = "\"a2\"", .last_modified = {}},
                              http::StreamVersion::of({{"ETag", "W/\"a1\""}}), http::StreamVersion{}}) {
        // Each round re-admits with `tagged` and records a run first. Only the following admit
        // with `other` can then be the step that empties the runs.
        ASSERT_TRUE(preview_cache::CACHE().admit("a", 2000, "video/webm", tagged));
        preview_cache::record("a", 0, 100);
        ASSERT_TRUE(preview_cache::CACHE().admit("a", 2000, "video/webm", other));
        EXPECT_TRUE(cache.runs("a").empty()) << other.etag.value_or("<none>");
    }
    // A version with a Last-Modified value and no tag.
    http::StreamVersion const dated{.etag = {}, .last_modified = "Sun, 01 Dec 2024 10:00:00 GMT"};
    ASSERT_TRUE(preview_cache::CACHE().admit("b", 2000, "video/webm", dated));
    preview_cache::record("b", 0, 100);
    ASSERT_TRUE(preview_cache::CACHE().admit("b", 2000, "video/webm", dated));
    EXPECT_EQ(cache.runs("b").size(), 1U) << "the same date with no tag is the same version";
}

// The caps hold at every store, not only between entries: a writer past its entry's cap stores nothing more, and
// room in the whole cache is made by evicting other streams, whose files are emptied even while held open.
TEST_F(CacheTest, WritersStayWithinTheCapsAtEveryStore) {
    // The whole cache may hold 3000 bytes and one entry 2000. A block of 1 makes every byte count
    // as itself.
    preview_cache::ScopedCache small{dir_ / "small",
                                     preview_cache::Limits{.bound = 3000, .entry_cap = 2000, .block = 1}};
    auto& cache = preview_cache::CACHE();
    // Measures an entry's file by its length, not by the disk blocks it uses.
    auto const disk = [](std::string_view name) { return std::filesystem::file_size(*preview_cache::path_for(name)); };
    for (auto const* name : {"A", "B"}) {
        ASSERT_TRUE(preview_cache::CACHE().admit(name, 10000, "video/mp4", {}));
    }
    auto a = cache.open_writer("A");
    EXPECT_TRUE(a->store(0, std::string(1500, 'a')));
    // 1500 + 600 = 2100 is more than the entry cap of 2000.
    EXPECT_FALSE(a->store(1500, std::string(600, 'a'))) << "past the entry's cap";
    // One byte would fit (1501), yet it is refused: once a writer has passed the cap it stays
    // refused.
    EXPECT_FALSE(a->store(1500, "a")) << "the rest of the answer passes uncached";
    EXPECT_EQ(disk("A"), 1500U);

    auto b = cache.open_writer("B");
    EXPECT_TRUE(b->store(0, std::string(1500, 'b')));
    auto const a_file = *preview_cache::path_for("A");
    // B would reach 1600, and with A's 1500 that makes 3100 > 3000. A is evicted, leaving 1600.
    EXPECT_TRUE(b->store(1500, std::string(100, 'b'))); // the bound makes room by evicting A
    EXPECT_FALSE(preview_cache::lookup("A").has_value());
    EXPECT_FALSE(std::filesystem::exists(a_file));
    // A's writer is still held, but it belongs to a removed entry.
    EXPECT_FALSE(a->store(0, "a")) << "an evicted entry's writer stores nothing";
    EXPECT_EQ(cache.cached_bytes(), 1600U);

    // Bytes past the stream's end are neither recorded nor written.
    ASSERT_TRUE(preview_cache::CACHE().admit("C", 100, "video/mp4", {}));
    // The stream holds 100 bytes, so a 5000-byte store at 50 keeps only [50,100). The file reaches
    // a length of 100, and the cache total becomes 1650.
    EXPECT_TRUE(cache.open_writer("C")->store(50, std::string(5000, 'c')));
    EXPECT_EQ(disk("C"), 100U);
    EXPECT_EQ(cache.runs("C"), (std::vector<CacheRun>{{50, 100}}));
    EXPECT_LE(cache.cached_bytes(), 3000U);
}

TEST_F(CacheTest, EvictsLeastRecentlyUsedStreamsBeyondTheBound) {
    // The bound of 2000 fits exactly two 1000-byte streams.
    preview_cache::ScopedCache small{dir_ / "small",
                                     preview_cache::Limits{.bound = 2000, .entry_cap = 2000, .block = 1}};
    auto& cache = preview_cache::CACHE();
    for (auto const* name : {"A", "B", "C"}) {
        ASSERT_TRUE(preview_cache::CACHE().admit(name, 10000, "video/mp4", {}));
    }
    for (auto const* name : {"A", "B"}) { // A is used first
        ASSERT_TRUE(cache.open_writer(name)->store(0, std::string(1000, 'x')));
    }
    auto const a_path = *preview_cache::path_for("A");
    EXPECT_TRUE(std::filesystem::exists(a_path));
    // Recording alone, with no write, counts toward the bound. 3000 > 2000, so A, the least
    // recently used, goes.
    preview_cache::record("C", 0, 1000);
    EXPECT_FALSE(preview_cache::lookup("A").has_value());
    EXPECT_FALSE(std::filesystem::exists(a_path));
    EXPECT_TRUE(preview_cache::lookup("B").has_value());
    EXPECT_EQ(cache.cached_bytes(), 2000U);

    // The call records [1000,3000), which joins [0,1000). C's 3000 alone is over the bound; B is
    // evicted, but C itself is kept.
    preview_cache::record("C", 1000, 2000); // C alone passes the bound: everything else goes, C stays
    EXPECT_FALSE(preview_cache::lookup("B").has_value());
    EXPECT_EQ(cache.runs("C"), (std::vector<CacheRun>{{0, 3000}}));
}

// Returns the fundamental block size of the folder's file system. A failed statvfs fails the test
// and returns 0.
std::uint64_t file_system_block(std::filesystem::path const& folder) {
    struct statvfs st {};
    EXPECT_EQ(::statvfs(folder.c_str(), &st), 0);
    return st.f_frsize;
}

// What the folder's files take on disk.
std::uint64_t disk_blocks(std::filesystem::path const& folder) {
    std::uint64_t sum = 0;
    for (auto const& entry : std::filesystem::directory_iterator{folder}) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) == 0) {
            sum += static_cast<std::uint64_t>(st.st_blocks) * 512;
        }
    }
    return sum;
}

// Ten bytes take a block of disk, so they take a block of the bound; two runs in one block take it once.
TEST_F(CacheTest, BytesCountAsTheWholeBlocksThatHoldThem) {
    // statvfs needs the folder to exist before the cache is built in it.
    std::filesystem::create_directories(dir_ / "small");
    std::uint64_t const block = file_system_block(dir_ / "small");
    // No `.block` is given here. The numbers below are multiples of the folder's file-system
    // block, giving a four-block bound and a four-block entry cap.
    preview_cache::ScopedCache small{dir_ / "small", preview_cache::Limits{.bound = 4 * block, .entry_cap = 4 * block}};
    auto& cache = preview_cache::CACHE();
    ASSERT_TRUE(cache.admit("runs", 10 * block, "video/mp4", {}));
    auto writer = cache.open_writer("runs");
    // [0,10) and [100,110) both lie in block 0, so two runs count as one block.
    ASSERT_TRUE(writer->store(0, std::string(10, 'a')));
    ASSERT_TRUE(writer->store(100, std::string(10, 'a')));
    EXPECT_EQ(cache.cached_bytes(), block);
    // The bytes from 3·block−5 to 3·block+5 touch blocks 2 and 3. With block 0 that makes three
    // blocks.
    ASSERT_TRUE(writer->store(3 * block - 5, std::string(10, 'a'))); // across a block's end
    EXPECT_EQ(cache.cached_bytes(), 3 * block);
    // The bytes from 5·block to 6·block+1 touch blocks 5 and 6. Five blocks would pass the
    // four-block cap.
    EXPECT_FALSE(writer->store(5 * block, std::string(block + 1, 'a'))) << "two more blocks pass the stream's cap";

    // Each tiny stream takes one block. The first one fills the bound (3 + 1); the second evicts
    // "runs"; after that each new stream evicts the oldest tiny one. The last four left are tiny6
    // to tiny9.
    for (int i = 0; i < 10; ++i) {
        auto const name = "tiny" + std::to_string(i);
        ASSERT_TRUE(cache.admit(name, 1000, "video/mp4", {}));
        ASSERT_TRUE(cache.open_writer(name)->store(0, std::string(10, 't'))) << name;
        EXPECT_LE(cache.cached_bytes(), 4 * block);
        // The accounted total never falls below what the folder's files really take.
        EXPECT_LE(disk_blocks(dir_ / "small"), cache.cached_bytes()) << name;
    }
    EXPECT_EQ(cache.entry_count(), 4U) << "four blocks hold four streams of ten bytes";
    EXPECT_TRUE(cache.lookup("tiny6") && cache.lookup("tiny9"));
    EXPECT_FALSE(cache.lookup("tiny5"));
}

// Past the number of entries the least recently used stream goes, with its file, as it would for the bound.
TEST_F(CacheTest, TheNumberOfEntriesIsCapped) {
    // Only the entry count is limited; the other limits keep their defaults.
    preview_cache::ScopedCache small{dir_ / "small", preview_cache::Limits{.max_entries = 3}};
    auto& cache = preview_cache::CACHE();
    for (auto const* name : {"A", "B", "C"}) {
        ASSERT_TRUE(cache.admit(name, 1000, "video/mp4", {}));
        ASSERT_TRUE(cache.open_writer(name)->store(0, "x"));
    }
    // B's writer and path are taken before B is evicted. The expectations show that neither step
    // made B more recent than C.
    auto b = cache.open_writer("B");
    auto const b_file = *cache.path_for("B");
    ASSERT_TRUE(cache.lookup("A")); // A is used again: B is now the oldest
    // A fourth entry would make four, so the oldest, B, goes along with its file.
    ASSERT_TRUE(cache.admit("D", 1000, "video/mp4", {}));
    EXPECT_EQ(cache.entry_count(), 3U);
    EXPECT_FALSE(cache.lookup("B"));
    EXPECT_FALSE(std::filesystem::exists(b_file));
    EXPECT_FALSE(b->store(1, "b")) << "an evicted entry's writer stores nothing";
    for (auto const* name : {"A", "C", "D"}) {
        EXPECT_TRUE(cache.lookup(name)) << name;
    }
}

// A file replaced by a new version stays on disk while an answer still reads it: its bytes count against the
// bound until that answer lets go, so the new version is not stored past the bound meanwhile.
TEST_F(CacheTest, AReplacedFileCountsUntilItsLastReaderLetsGo) {
    preview_cache::ScopedCache small{dir_ / "small",
                                     preview_cache::Limits{.bound = 3000, .entry_cap = 3000, .block = 1}};
    auto& cache = preview_cache::CACHE();
    // The address serves only as a cache key here.
    std::string const address = "http://127.0.0.1:9/replaced.mp4"; // never fetched
    ASSERT_TRUE(preview_cache::CACHE().admit(address, 10000, "video/mp4", {}));
    ASSERT_TRUE(cache.open_writer(address)->store(0, std::string(2000, 'o')));
    // The returned handle keeps the file open; it is what holds the old file on disk.
    auto reading = cache.open_cached(address, 0, 2000);
    ASSERT_TRUE(reading);

    // A new total starts a new entry. The held old file still counts its 2000 bytes.
    ASSERT_TRUE(preview_cache::CACHE().admit(address, 20000, "video/mp4", {})); // a new version
    EXPECT_EQ(cache.cached_bytes(), 2000U);
    // 2000 + 1500 = 3500 > 3000. The old file is still held, so evicting it cannot make room.
    EXPECT_FALSE(cache.open_writer(address)->store(0, std::string(1500, 'n'))) << "past the bound, with the old file";
    std::string old(2000, '\0');
    // The old bytes are still readable through the held descriptor.
    EXPECT_EQ(::pread(reading->file->get(), old.data(), old.size(), 0), 2000);
    EXPECT_EQ(old, std::string(2000, 'o'));

    // Dropping the last reader releases the old file's 2000 bytes, so 1500 then fits.
    reading.reset();
    EXPECT_EQ(cache.cached_bytes(), 0U);
    EXPECT_TRUE(cache.open_writer(address)->store(0, std::string(1500, 'n')));
}

TEST_F(CacheTest, RangeAnswersForAThousandByteStream) {
    RangeServer server;
    std::string const bytes = pattern(1000);
    server.serve_bytes("/v", bytes);
    test::ScopedLoopbackPolicy allow;
    std::string const address = server.url("/v");
    ASSERT_TRUE(preview_cache::CACHE().admit(address, 1000, "video/mp4", version_of(bytes)));

    struct Row {
        std::optional<PreviewRange> range;
        unsigned status;
        std::string length;
        std::optional<std::string> content_range;
    };
    std::vector<Row> const rows = {
        {std::nullopt, 200, "1000", std::nullopt},
        {PreviewRange{100, std::nullopt}, 206, "900", "bytes 100-999/1000"},
        {PreviewRange{0, 99999}, 206, "1000", "bytes 0-999/1000"},
        {PreviewRange{10, 19}, 206, "10", "bytes 10-19/1000"},
        {PreviewRange{1000, std::nullopt}, 416, "", "bytes */1000"},
    };
    for (auto const& row : rows) {
        // The arguments are the method, address, stream total, content type and the client's
        // range, if any.
        auto response = http::serve_cached_preview(loop_.executor(), "GET", address, 1000, "video/mp4", row.range);
        EXPECT_EQ(response.status, row.status);
        EXPECT_EQ(http::find_header(response.headers, "Content-Range"), row.content_range);
        EXPECT_EQ(http::find_header(response.headers, "Access-Control-Allow-Origin"), "*");
        if (row.status == 416) {
            EXPECT_EQ(std::get<std::string>(response.body), "range_not_satisfiable");
            continue;
        }
        EXPECT_EQ(http::find_header(response.headers, "Content-Length"), row.length);
        EXPECT_EQ(http::find_header(response.headers, "Accept-Ranges"), "bytes");
        EXPECT_EQ(http::find_header(response.headers, "Content-Type"), "video/mp4");
        // The first answer fetches everything; the later ones are held wholly in the cache and go out as slices of
        // its file.
        EXPECT_EQ(std::holds_alternative<http::FileSlice>(response.body), &row != &rows.front());
        auto const got = body_of(loop_, response);
        EXPECT_TRUE(got.complete);
        std::uint64_t const start = row.range ? row.range->start : 0;
        // The expected length comes from the answer's own Content-Length, so the body's size is
        // checked too.
        EXPECT_EQ(got.bytes, bytes.substr(start, std::stoul(row.length)));
    }
    // Everything was fetched once; the repeated requests came from disk.
    EXPECT_EQ(server.requests("/v").size(), 1U);
    // The empty cache was filled with one closed range over the whole stream.
    EXPECT_EQ(server.requests("/v")[0].header("Range"), "bytes=0-999");

    // A HEAD answer carries headers only and fetches nothing, which is why the request count stays
    // at 1.
    auto head = http::serve_cached_preview(loop_.executor(), "HEAD", address, 1000, "bad\x01type", std::nullopt);
    EXPECT_TRUE(head.head_only);
    EXPECT_EQ(http::find_header(head.headers, "Content-Type"), "application/octet-stream")
        << "a type that is not a media type is never passed on";
    EXPECT_EQ(server.requests("/v").size(), 1U);
}

// The stream is 787666 bytes. [0,300000) and [600000,600100) are cached beforehand.
TEST_F(CacheTest, PartlyCachedRangeFetchesExactlyTheGaps) {
    RangeServer server;
    std::string const bytes = pattern(3 * 262144 + 1234);
    server.serve_bytes("/v", bytes);
    test::ScopedLoopbackPolicy allow;
    std::string const address = server.url("/v");
    ASSERT_TRUE(preview_cache::CACHE().admit(address, bytes.size(), "video/mp4", version_of(bytes)));
    auto writer = preview_cache::CACHE().open_writer(address);
    ASSERT_TRUE(writer->store(0, bytes.substr(0, 300000)));
    ASSERT_TRUE(writer->store(600000, bytes.substr(600000, 100)));

    // From 1000 on, the answer reads the file up to 300000, fetches 300000–599999, reads the 100
    // cached bytes, and fetches from 600100 to the last byte, 787665.
    auto response = http::serve_cached_preview(loop_.executor(), "GET", address, bytes.size(), "video/mp4",
                                               PreviewRange{1000, std::nullopt});
    auto const got = drain(loop_, std::get<std::shared_ptr<BodyChannel>>(response.body));
    EXPECT_TRUE(got.complete);
    EXPECT_EQ(got.bytes, bytes.substr(1000));
    auto const requests = server.requests("/v");
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].header("Range"), "bytes=300000-599999");
    EXPECT_EQ(requests[1].header("Range"), "bytes=600100-" + std::to_string(bytes.size() - 1));
    // Both fetched gaps were recorded, so the whole stream is now one run.
    EXPECT_EQ(preview_cache::CACHE().runs(address), (std::vector<CacheRun>{{0, bytes.size()}}));
}

TEST_F(CacheTest, ACachedSliceKeepsTheGenerationItWasAnsweredFrom) {
    // The address serves only as a cache key here.
    std::string const address = "http://127.0.0.1:9/replaced.mp4"; // never fetched
    std::string const old_bytes = pattern(1000);
    std::string const new_bytes(2000, 'n');
    ASSERT_TRUE(preview_cache::CACHE().admit(address, 1000, "video/mp4", {}));
    ASSERT_TRUE(preview_cache::CACHE().open_writer(address)->store(0, old_bytes));
    // The answer is a file slice tied to the file it was made from.
    auto const old_answer =
        http::serve_cached_preview(loop_.executor(), "GET", address, 1000, "video/mp4", PreviewRange{100, 199});
    ASSERT_TRUE(std::holds_alternative<http::FileSlice>(old_answer.body));

    // The stream changes length: its file is replaced and refilled before the old answer is written.
    ASSERT_TRUE(preview_cache::CACHE().admit(address, 2000, "video/mp4", {}));
    ASSERT_TRUE(preview_cache::CACHE().open_writer(address)->store(0, new_bytes));
    // The old answer still yields the old bytes, even though its entry was replaced and the new
    // file already holds other data.
    EXPECT_EQ(body_of(loop_, old_answer).bytes, old_bytes.substr(100, 100));
    auto const new_answer =
        http::serve_cached_preview(loop_.executor(), "GET", address, 2000, "video/mp4", PreviewRange{100, 199});
    EXPECT_EQ(body_of(loop_, new_answer).bytes, new_bytes.substr(100, 100));
}

// Gap fetches that come back in the wrong form. "/whole" answers 200 with the whole body instead
// of a 206 for the gap. "/shifted" answers 206, but its range starts at 0 rather than at the gap's
// start.
TEST_F(CacheTest, AGapAnsweredWronglyCutsTheClientOff) {
    RangeServer server;
    std::string const bytes = pattern(1000);
    std::string const tag = RangeServer::etag_of(bytes);
    server.respond("/whole", [&](RangeServer::Request const&) {
        return RangeServer::Reply{.status = 200, .headers = {{"ETag", tag}}, .body = bytes, .stall_after = {}};
    });
    server.respond("/shifted", [&](RangeServer::Request const&) {
        return RangeServer::Reply{.status = 206,
                                  .headers = {{"Content-Range", "bytes 0-999/1000"}, {"ETag", tag}},
                                  .body = bytes,
                                  .stall_after = {}};
    });
    // A correct range answer whose body stalls after 10 bytes.
    server.respond("/short", [&](RangeServer::Request const& r) {
        auto reply = RangeServer::range_reply(r, bytes, "video/mp4");
        reply.stall_after = 10; // then the connection drops when released
        return reply;
    });
    test::ScopedLoopbackPolicy allow;
    for (auto const* path : {"/whole", "/shifted"}) {
        std::string const address = server.url(path);
        ASSERT_TRUE(preview_cache::CACHE().admit(address, 1000, "video/mp4", version_of(bytes)));
        // The store's result is not checked; the test only needs up to 100 cached bytes in front
        // of the gap.
        preview_cache::CACHE().open_writer(address)->store(0, bytes.substr(0, 100));
        auto response = http::serve_cached_preview(loop_.executor(), "GET", address, 1000, "video/mp4", std::nullopt);
        auto const got = drain(loop_, std::get<std::shared_ptr<BodyChannel>>(response.body));
        // At most the 100 cached bytes go out, and then the body ends abnormally instead of taking
        // the wrong bytes.
        EXPECT_FALSE(got.complete) << path;
        EXPECT_LE(got.bytes.size(), 100U) << path;
    }
    std::string const address = server.url("/short");
    ASSERT_TRUE(preview_cache::CACHE().admit(address, 1000, "video/mp4", version_of(bytes)));
    auto response = http::serve_cached_preview(loop_.executor(), "GET", address, 1000, "video/mp4", std::nullopt);
    auto body = std::get<std::shared_ptr<BodyChannel>>(response.body);
    // drain blocks for up to 30 s, so it runs on its own thread while this thread watches the
    // server.
    auto pending = std::async(std::launch::async, [&] { return drain(loop_, body); });
    // Waiting until 10 bytes were sent makes sure the cut comes after a known amount.
    EXPECT_TRUE(test::wait_until(
        [&] { return !server.exchanges("/short").empty() && server.exchanges("/short")[0].body_bytes_sent >= 10; },
        std::chrono::seconds{20}));
    server.release_stalls(); // the upstream ends 990 bytes early
    auto const got = pending.get();
    EXPECT_FALSE(got.complete);
    // Nothing was cached before, so exactly the 10 received bytes are recorded, as [0,10).
    EXPECT_EQ(preview_cache::CACHE().runs(address), (std::vector<CacheRun>{{0, 10}}));
}

TEST_F(CacheTest, ClientLeavingDuringATeeStopsTheUpstream) {
    RangeServer server;
    // 64 MiB is far more than can pass before the client leaves after 3 frames.
    std::size_t const size = 64 << 20;
    std::string const bytes = pattern(size);
    server.serve_bytes("/big", bytes);
    test::ScopedLoopbackPolicy allow;
    std::string const address = server.url("/big");
    ASSERT_TRUE(preview_cache::CACHE().admit(address, size, "video/mp4", {}));
    auto upstream = http::PREVIEW_CLIENT()->send(http::UpstreamRequest{"GET", address, {}});
    auto channel = std::make_shared<BodyChannel>(loop_.executor());
    // tee_into_cache runs on its own thread, since the test thread blocks in drain.
    std::thread tee{[&] { http::tee_into_cache(*upstream, channel, address, 0); }};
    auto const got = drain(loop_, channel, 3);
    tee.join();
    // The upstream response is dropped before waiting, so the server can see its exchange end.
    upstream.reset();
    ASSERT_TRUE(server.wait_all_finished("/big"));
    auto const exchange = server.exchanges("/big").at(0);
    EXPECT_FALSE(exchange.body_complete);
    // Less than half was sent, which shows that the client leaving stopped the transfer.
    EXPECT_LT(exchange.body_bytes_sent, size / 2);
    // What was written stays cached and recorded.
    auto const runs = preview_cache::CACHE().runs(address);
    ASSERT_EQ(runs.size(), 1U);
    EXPECT_EQ(runs[0].start, 0U);
    // Everything the client received, and perhaps more, was written and recorded from offset 0.
    EXPECT_GE(runs[0].end, got.bytes.size());
    EXPECT_EQ(*preview_cache::read_at(*preview_cache::path_for(address), 0, runs[0].end), bytes.substr(0, runs[0].end));
}

TEST_F(CacheTest, AChangedTotalDuringATeeMarksNoOldBytes) {
    RangeServer server;
    std::string const bytes = pattern(200000);
    server.respond("/v", [&](RangeServer::Request const& r) {
        auto reply = RangeServer::range_reply(r, bytes, "video/mp4");
        // The pause at 50000 bytes lets the entry be replaced while the transfer is still running.
        reply.stall_after = 50000;
        return reply;
    });
    test::ScopedLoopbackPolicy allow;
    std::string const address = server.url("/v");
    ASSERT_TRUE(preview_cache::CACHE().admit(address, bytes.size(), "video/mp4", {}));
    auto upstream = http::PREVIEW_CLIENT()->send(http::UpstreamRequest{"GET", address, {}});
    auto channel = std::make_shared<BodyChannel>(loop_.executor());
    std::thread tee{[&] { http::tee_into_cache(*upstream, channel, address, 0); }};
    auto pending = std::async(std::launch::async, [&] { return drain(loop_, channel); });
    EXPECT_TRUE(test::wait_until(
        [&] {
            auto const runs = preview_cache::CACHE().runs(address);
            return !runs.empty() && runs[0].end >= 50000;
        },
        std::chrono::seconds{20}));
    // The stream changed upstream: a new total replaces the entry while the old transfer still runs.
    ASSERT_TRUE(preview_cache::CACHE().admit(address, 300000, "video/mp4", {}));
    server.release_stalls();
    tee.join();
    (void)pending.get();
    // No bytes from the old generation were recorded, and the new entry has no file.
    EXPECT_TRUE(preview_cache::CACHE().runs(address).empty());
    EXPECT_FALSE(std::filesystem::exists(*preview_cache::path_for(address)));
}

// Someone else (a temp cleaner) removes or cuts the cache file, or the whole folder, while the program runs: the
// runs recorded for the old file are forgotten, never read back as the holes of a file made anew.
TEST_F(CacheTest, ARemovedOrCutCacheFileIsFetchedAgainNeverReadAsHoles) {
    RangeServer server;
    std::string const bytes = pattern(300000);
    std::uint64_t const total = bytes.size();
    std::uint64_t const half = total / 2;
    server.serve_bytes("/v", bytes, "video/mp4");
    test::ScopedLoopbackPolicy allow;
    struct Row {
        char const* name;
        std::function<void(std::filesystem::path const& file)> damage;
    };
    std::vector<Row> const rows = {
        {"file removed", [](auto const& file) { std::filesystem::remove(file); }},
        {"folder removed", [](auto const& file) { std::filesystem::remove_all(file.parent_path()); }},
        {"file cut short", [](auto const& file) { std::filesystem::resize_file(file, 10); }},
    };
    for (auto const& row : rows) {
        // The query is the row's index, so each row uses an address of its own.
        std::string const address = server.url("/v") + "?" + std::to_string(&row - rows.data());
        ASSERT_TRUE(preview_cache::CACHE().admit(address, total, "video/mp4", version_of(bytes)));
        ASSERT_TRUE(preview_cache::CACHE().open_writer(address)->store(0, bytes.substr(0, half)));
        row.damage(*preview_cache::path_for(address));

        // The second half is written into a file made anew; then every range is asked for, the first half last.
        for (auto const& range : {PreviewRange{half, std::nullopt}, PreviewRange{0, std::nullopt},
                                  PreviewRange{0, half - 1}, PreviewRange{half - 100, half + 99}}) {
            auto const response =
                http::serve_cached_preview(loop_.executor(), "GET", address, total, "video/mp4", range);
            auto const got = body_of(loop_, response);
            // For example, {half − 100, half + 99} gives 200 bytes; an open range gives total −
            // start.
            std::uint64_t const length = range.end ? *range.end - range.start + 1 : total - range.start;
            EXPECT_TRUE(got.complete) << row.name << " from " << range.start;
            EXPECT_TRUE(got.bytes == bytes.substr(range.start, length)) << row.name << " from " << range.start;
        }
        // In the end every row holds the whole stream as one run.
        EXPECT_EQ(preview_cache::CACHE().runs(address), (std::vector<CacheRun>{{0, total}})) << row.name;
    }
}

// The file behind an address changes (or an answer lied about its length): a gap answer that reports another total
// drops the entry, and no answer joins bytes of the two versions. An answer that has sent nothing yet goes on from
// upstream alone; one that has is cut off.
TEST_F(CacheTest, AStreamThatChangedLengthIsNeverJoinedToItsOldBytes) {
    RangeServer server;
    std::string const old_bytes = pattern(1000);
    std::string const grown(3000, 'g');
    std::string const shrunk(800, 's');
    server.respond("/grown", [&](RangeServer::Request const& r) { return RangeServer::range_reply(r, grown, "v"); });
    server.respond("/shrunk", [&](RangeServer::Request const& r) { return RangeServer::range_reply(r, shrunk, "v"); });
    server.respond("/same", [&](RangeServer::Request const& r) { return RangeServer::range_reply(r, old_bytes, "v"); });
    test::ScopedLoopbackPolicy allow;
    struct Row {
        char const* path;
        std::uint64_t recorded_total; // what the entry was made with (500 for the "/same" file: a lying answer)
        std::uint64_t start;          // of the client's range, to the end
        std::string const* served;    // the only bytes the answer may hold
        bool complete;
    };
    std::vector<Row> const rows = {
        {"/grown", 1000, 0, &old_bytes, false}, // 100 old bytes out, then the gap reports 3000: cut off
        {"/grown", 1000, 500, &grown, true},    // nothing out yet: the range comes from the new file alone
        {"/shrunk", 1000, 500, &shrunk, false}, // from the new file alone, which ends before the range does
        {"/same", 500, 0, &old_bytes, false},   // an earlier answer lied: 500 instead of 1000
    };
    for (auto const& row : rows) {
        // The query is the range's start, which keeps the two "/grown" rows apart.
        std::string const address = server.url(row.path) + "?" + std::to_string(row.start);
        // The admitted version is computed from the bytes this path serves, so the stored total is
        // what differs.
        std::string const& upstream_bytes = row.path == std::string_view{"/grown"}    ? grown
                                            : row.path == std::string_view{"/shrunk"} ? shrunk
                                                                                      : old_bytes;
        ASSERT_TRUE(preview_cache::CACHE().admit(address, row.recorded_total, "video/mp4", version_of(upstream_bytes)));
        // Every row starts with the first 100 old bytes cached.
        ASSERT_TRUE(preview_cache::CACHE().open_writer(address)->store(0, old_bytes.substr(0, 100)));
        auto const response = http::serve_cached_preview(loop_.executor(), "GET", address, row.recorded_total,
                                                         "video/mp4", PreviewRange{row.start, std::nullopt});
        auto const got = body_of(loop_, response);
        EXPECT_EQ(got.complete, row.complete) << row.path << " from " << row.start;
        // Whatever arrived must match the row's allowed bytes at the same offsets, however much
        // arrived.
        EXPECT_TRUE(got.bytes == row.served->substr(row.start, got.bytes.size())) << row.path << " " << row.start;
        if (row.served == &old_bytes) {
            EXPECT_LE(got.bytes.size(), 100U) << row.path; // only what was cached
        }
        // Only "/grown" from 500 completes: 1000 − 500 = 500 bytes, all taken from the new file.
        if (row.complete) {
            EXPECT_EQ(got.bytes.size(), row.recorded_total - row.start) << row.path;
        }
        // The entry is gone: the next request goes upstream and takes the length it reports.
        EXPECT_FALSE(preview_cache::lookup(address).has_value()) << row.path << " " << row.start;
    }
}

} // namespace
} // namespace morvane
