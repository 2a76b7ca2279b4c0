/*
 * Checks the agent's token from its making to its use. The shared token is 48 lower-case hex
 * digits and the same stored string on every call. A random source that fails or fills only half
 * of what it is asked for makes make_token throw rather than return a token. write_for_scripts
 * leaves the token in an owner-only file named agent-token under the app's data folder, never
 * writing through a link there. is_valid accepts a request only when its first x-morvane-token
 * header, matched by name in any case, equals the token byte for byte.
 */
#include "agent/agent_token.h"

#include "support/recording_app.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <filesystem>
#include <string>

namespace morvane::agent_token {
namespace {

namespace fs = std::filesystem;

// A bare GET /resolve request carrying only the given headers, so that nothing but those headers
// can decide what is_valid answers.
http::Request with_headers(http::Headers headers) {
    http::Request request;
    request.method = "GET";
    request.target = "/resolve";
    request.headers = std::move(headers);
    return request;
}

TEST(AgentToken, IsFortyEightLowerHexDigitsAndStable) {
    auto const& t = token();
    ASSERT_EQ(t.size(), 48u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The same address on both calls shows that token() hands out one stored string rather than
    // making a new one each time.
    EXPECT_EQ(&token(), &t);
    EXPECT_EQ(token(), t);
}

// Has getrandom's signature but fails every call with ENOSYS, so make_token has nothing it could
// turn into a token.
ssize_t failing_source(void*, std::size_t, unsigned) {
    errno = ENOSYS;
    return -1;
}

// Claims to have filled only half of each request. make_token must treat this short read as a
// failure, not pad or accept it.
ssize_t short_source(void*, std::size_t length, unsigned) {
    return static_cast<ssize_t>(length / 2);
}

// No weaker fallback and no abort: the operation that needed the token fails with the source's error.
TEST(AgentToken, AFailingRandomSourceFailsTheOperation) {
    for (auto source : {&failing_source, &short_source}) {
        try {
            (void)make_token(source);
            ADD_FAILURE() << "a token was made without randomness";
        } catch (std::system_error const& e) {
            EXPECT_TRUE(std::string_view{e.what()}.starts_with("system random number generator: ")) << e.what();
        }
    }
    // The real getrandom yields a full token, so the two failures above come from the sources and
    // not from make_token itself.
    EXPECT_EQ(make_token(::getrandom).size(), 48u);
}

TEST(AgentToken, FileIsWrittenPrivateAndReplacesAnEarlierOne) {
    test::TempDir dir;
    auto const data = dir / "nested" / "com.morvane";
    auto app = std::make_shared<test::RecordingAppHandle>(data);

    write_for_scripts(*app); // folders do not exist yet
    auto const file = data / "agent-token";
    EXPECT_EQ(test::read_file(file), token());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file-type bits: only the owner may read and
    // write.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // An earlier run's file, longer and readable by others, is narrowed and overwritten.
    test::write_file(file, std::string(100, 'x'));
    // A 100-byte file that others may read checks both that the mode is narrowed again and that
    // the old content is cut off.
    fs::permissions(file, fs::perms{0644});
    write_for_scripts(*app);
    EXPECT_EQ(test::read_file(file), token());
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // 48 bytes, not 100: the earlier content was truncated, not merely overwritten in its first 48
    // bytes.
    EXPECT_EQ(st.st_size, 48);
}

TEST(AgentToken, DoesNotFollowALinkAtTheFileName) {
    test::TempDir dir;
    auto const elsewhere = dir / "elsewhere.txt";
    test::write_file(elsewhere, "keep");
    fs::create_directories(dir / "data");
    // The token's file name is a link to a file outside the data folder; writing through the link
    // would replace "keep".
    fs::create_symlink(elsewhere, dir / "data" / "agent-token");
    auto app = std::make_shared<test::RecordingAppHandle>(dir / "data");
    write_for_scripts(*app);
    EXPECT_EQ(test::read_file(elsewhere), "keep");
}

TEST(AgentToken, SilentWithoutAFolder) {
    auto app = std::make_shared<test::RecordingAppHandle>(std::nullopt);
    write_for_scripts(*app); // nothing to check but that it returns

    test::TempDir dir;
    test::write_file(dir / "file", "");
    // The data folder would lie below a regular file, so it cannot be created. The call must still
    // return, and must create nothing there.
    auto blocked = std::make_shared<test::RecordingAppHandle>(dir / "file" / "sub");
    write_for_scripts(*blocked);
    EXPECT_FALSE(fs::exists(dir / "file" / "sub"));
}

TEST(AgentToken, HeaderRules) {
    std::string const t = token();
    std::string upper = t;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    struct Case {
        char const* name;
        http::Headers headers;
        bool valid;
    };
    // The name matches in any case, but the value must equal the token exactly: no case change,
    // prefix, extra byte or high byte. With duplicate headers only the first one counts, whatever
    // the case of the second one's name.
    Case const cases[] = {
        {"exact", {{"x-morvane-token", t}}, true},
        {"name in any case", {{"X-MoRvAnE-ToKeN", t}}, true},
        {"missing", {}, false},
        {"empty", {{"x-morvane-token", ""}}, false},
        {"upper case copy", {{"x-morvane-token", upper}}, false},
        {"prefix", {{"x-morvane-token", t.substr(0, 47)}}, false},
        {"appended character", {{"x-morvane-token", t + "0"}}, false},
        {"trailing space", {{"x-morvane-token", t + " "}}, false},
        {"first of two decides (good first)", {{"x-morvane-token", t}, {"X-Morvane-Token", "nope"}}, true},
        {"first of two decides (bad first)", {{"x-morvane-token", "nope"}, {"x-morvane-token", t}}, false},
        {"byte 0x80 or above", {{"x-morvane-token", t.substr(0, 47) + "\xc3\xa9"}}, false},
        {"high byte after the token", {{"x-morvane-token", t + "\xff"}}, false},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(is_valid(with_headers(c.headers)), c.valid) << c.name;
    }
}

} // namespace
} // namespace morvane::agent_token
