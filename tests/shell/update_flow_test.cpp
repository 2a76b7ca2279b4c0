// install_update end to end against a loopback feed: progress events, retries of stalled and failed attempts,
// the signature refusal, the one-run guard, the installation and the restart into the installed program.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/unique_fd.h"
#include "shell/update_fixtures.h"
#include "shell/updates/install_update.h"
#include "support/range_server.h"
#include "support/recording_app.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace morvane;
using Reply = test::RangeServer::Reply;

namespace {

// A loopback port on which nothing listens: bound without listening for the object's life, so no other test can
// take it meanwhile and connections to it are refused.
class ClosedPort {
  public:
    // The zeroed address asks for port 0, so bind takes any free loopback port; getsockname then
    // reads back the port that was chosen.
    ClosedPort() : fd_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)} {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            // If bind or getsockname fails, port_ keeps its initial value.
            port_ = ntohs(addr.sin_port);
        }
    }
    [[nodiscard]] int port() const { return port_; }

  private:
    // The socket stays bound for the object's whole life; closing it would free the port for
    // another test to take.
    UniqueFd fd_;
    int port_ = 1;
};

// Serves one request with the body and no length: the body ends when the connection closes.
class UnsizedServer {
  public:
    // Binds a free loopback port and listens, then one thread serves a single connection. It reads
    // up to the blank line that ends the request head, sends a 200 reply with Connection: close
    // and no Content-Length, and returns. Returning closes the connection, which is how the client
    // learns where the body ends.
    explicit UnsizedServer(std::string body) : body_{std::move(body)} {
        listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_.get(), 4) != 0 ||
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error{"cannot listen"};
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread{[this] {
            // accept4 blocks until a client connects; the destructor's shutdown of the listener
            // wakes it, so join can finish even when no request ever came.
            UniqueFd conn{::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC)};
            if (!conn) {
                return;
            }
            std::string head;
            char buf[1024];
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t const n = ::recv(conn.get(), buf, sizeof buf, 0);
                // A closed or failed connection ends the thread without a reply.
                if (n <= 0) {
                    return;
                }
                head.append(buf, static_cast<std::size_t>(n));
            }
            std::string const out = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body_;
            std::string_view rest = out;
            while (!rest.empty()) {
                // MSG_NOSIGNAL turns a peer that closed early into a send error instead of
                // SIGPIPE, which would kill the test process. The loop resends until partial sends
                // have covered the whole reply.
                ssize_t const n = ::send(conn.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
                if (n <= 0) {
                    return;
                }
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
        }};
    }
    UnsizedServer(UnsizedServer const&) = delete;
    UnsizedServer& operator=(UnsizedServer const&) = delete;
    // Shutting the listener down first lets a thread still waiting in accept return, so the join
    // cannot hang.
    ~UnsizedServer() {
        ::shutdown(listener_.get(), SHUT_RDWR);
        thread_.join();
    }
    // The path is only decoration; the thread answers whatever single request arrives.
    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/p.tar.gz"; }

  private:
    std::string body_;
    UniqueFd listener_;
    int port_ = 0;
    std::thread thread_;
};

// Each test gets a fresh folder, signing key and loopback feed. The installed tree at
// opt/Morvane.app runs "echo old", and a signed package holds one that runs "echo new".
class UpdateFlow : public ::testing::Test {
  protected:
    test::TempDir dir;
    test::update::SigningKey key;
    test::RangeServer server;
    fs::path installed = dir / "opt" / "Morvane.app";
    fs::path package_file = dir / "package.tar.gz";
    std::string package;
    std::shared_ptr<test::RecordingAppHandle> app = std::make_shared<test::RecordingAppHandle>();
    // Guards log_lines against concurrent calls of the log callback given to install_update.
    std::mutex log_mutex;
    std::vector<std::string> log_lines;
    std::vector<fs::path> relaunched;
    // The installed version at each relaunch: a failed relaunch puts the previous one back afterwards.
    std::vector<std::string> relaunched_versions;
    // Progress ticks every 100ms, an attempt with no progress for 1000ms is given up (logged as
    // "for 1s"), and at most three attempts are made.
    updates::InstallTiming timing{.tick = 100ms, .stall_limit = 1000ms, .attempts = 3};

    void SetUp() override {
        // make_tree also writes the script body into version.txt, so installed_version tells which
        // tree is in place.
        test::update::make_tree(dir / "opt", "echo old");
        test::TempDir tree;
        test::update::make_tree(tree.path(), "echo new");
        package = test::update::make_package(tree.path(), package_file);
    }

    // Serves a manifest at /latest.json that announces version with a single linux-x86_64 entry
    // holding the package URL and its signature.
    void publish(std::string const& version, std::string const& url, std::string const& signature) {
        nlohmann::json const manifest{
            {"version", version},
            {"notes", "Faster previews"},
            {"pub_date", "2026-12-01T00:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}},
        };
        server.respond("/latest.json", [text = manifest.dump()](auto const&) { return Reply{.body = text}; });
    }
    // Announces 0.2.0 signed over package_file. Downloads are answered by answer with a 1-based
    // attempt number; the counter lives in a shared_ptr, so every copy of the handler counts the
    // same requests.
    void publish_package(std::function<Reply(int attempt)> answer, bool legacy = false) {
        publish("0.2.0", server.url("/morvane.tar.gz"), key.signature(package_file, legacy));
        auto count = std::make_shared<std::atomic<int>>(0);
        server.respond("/morvane.tar.gz", [answer, count](auto const&) { return answer(++*count); });
    }
    Reply full() const { return Reply{.body = package}; }
    // Sends only the first 10 bytes and then holds the connection until release_stalls, so the
    // transfer stalls.
    Reply stalled() const { return Reply{.body = package, .stall_after = 10}; }

    // The relaunch callback records the path and the version installed at that moment, then fails,
    // so the test process is never replaced.
    updates::UpdaterSettings settings() {
        return updates::UpdaterSettings{
            .endpoint = server.url("/latest.json"),
            .pubkey = key.pubkey(),
            .current_version = "0.1.46",
            .platform = "linux-x86_64",
            .executable = installed / "Contents" / "MacOS" / "morvane",
            .relaunch =
                [this](fs::path const& exe) {
                    relaunched.push_back(exe);
                    relaunched_versions.push_back(installed_version());
                    // A failing relaunch makes install_update answer "restart_failed: " plus this
                    // text and put the previous version back.
                    return shell::fail("not relaunched in tests");
                },
        };
    }
    std::string run() {
        return updates::install_update(*app, settings(), timing, [this](std::string_view line) {
            std::lock_guard lock{log_mutex};
            log_lines.emplace_back(line);
        });
    }
    std::string installed_version() const {
        return test::read_file(installed / "Contents" / "Resources" / "version.txt");
    }
    std::vector<nlohmann::json> progress() const {
        std::vector<nlohmann::json> out;
        for (auto const& e : app->events_named("update-progress")) {
            out.push_back(e.json());
        }
        return out;
    }
    static nlohmann::json event(std::string const& phase, std::uint64_t received, std::uint64_t total) {
        return {{"phase", phase}, {"received", received}, {"total", total}};
    }
    // Collapses repeated phases: downloading, downloading, retrying, downloading gives
    // downloading, retrying, downloading.
    std::vector<std::string> phases() const {
        std::vector<std::string> out;
        for (auto const& p : progress()) {
            if (out.empty() || out.back() != p["phase"]) {
                out.push_back(p["phase"]);
            }
        }
        return out;
    }
};

TEST_F(UpdateFlow, InstallsAVerifiedPackageAndRestartsIntoTheInstalledProgram) {
    // Both signature forms must install. The fixture's state carries over between rounds, so it is
    // reset at the top of each round.
    for (bool const legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
        app->clear();
        relaunched.clear();
        relaunched_versions.clear();
        log_lines.clear();
        test::update::make_tree(dir / "opt", "echo old");
        publish_package([this](int) { return full(); }, legacy);

        EXPECT_EQ(run(), "restart_failed: not relaunched in tests");

        // At relaunch the new tree was in place; only afterwards was the old one restored.
        EXPECT_EQ(relaunched_versions, std::vector<std::string>{"echo new"});
        EXPECT_EQ(relaunched, std::vector<fs::path>{installed / "Contents" / "MacOS" / "morvane"});
        // The relaunch failed: the previous version is back in place and nothing is left beside it.
        EXPECT_EQ(installed_version(), "echo old");
        // Only Morvane.app is left in opt, with no kept previous version or staging folder beside
        // it.
        EXPECT_EQ(std::distance(fs::directory_iterator{dir / "opt"}, fs::directory_iterator{}), 1);
        EXPECT_EQ(log_lines, std::vector<std::string>{"[UPDATE] installed 0.2.0; restarting"});
        auto const events = progress();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events.front()["phase"], "downloading"); // the immediate first tick
        EXPECT_EQ(events.back(), event("installing", 1, 1));
        // The payload's exact text pins the key order and the number form, not only the JSON
        // values.
        EXPECT_EQ(app->events_named("update-progress").back().payload,
                  R"({"phase":"installing","received":1,"total":1})");
    }
}

TEST_F(UpdateFlow, AStalledAttemptIsGivenUpAndTheNextOneSucceeds) {
    // Attempt 1 stalls after 10 bytes; every later attempt gets the whole package.
    publish_package([this](int attempt) { return attempt == 1 ? stalled() : full(); });

    EXPECT_EQ(run(), "restart_failed: not relaunched in tests");

    EXPECT_EQ(log_lines.front(), "[UPDATE] attempt 1 stalled at 10 bytes for 1s; restarting");
    EXPECT_EQ(phases(), (std::vector<std::string>{"downloading", "retrying", "downloading", "installing"}));
    auto const events = progress();
    auto const retry =
        std::find_if(events.begin(), events.end(), [](auto const& e) { return e["phase"] == "retrying"; });
    // A retry resets received to 0 but keeps the length the stalled response announced.
    EXPECT_EQ(*retry, event("retrying", 0, package.size()));
    // The stalled attempt reported its bytes and the announced length before it was given up.
    EXPECT_EQ(*(retry - 1), event("downloading", 10, package.size()));
    EXPECT_EQ(relaunched_versions, std::vector<std::string>{"echo new"});
    // Exactly two requests: the stalled one and the one that succeeded.
    EXPECT_EQ(server.requests("/morvane.tar.gz").size(), 2u);
}

TEST_F(UpdateFlow, ThreeStallsEndInDownloadFailedWithoutInstalling) {
    publish_package([this](int) { return stalled(); });

    EXPECT_EQ(run(), "download_failed");

    // Every one of the three attempts stalls and is logged, and no fourth is made.
    ASSERT_EQ(log_lines.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(log_lines[i],
                  "[UPDATE] attempt " + std::to_string(i + 1) + " stalled at 10 bytes for 1s; restarting");
    }
    EXPECT_EQ(phases(), (std::vector<std::string>{"downloading", "retrying", "downloading", "retrying", "downloading",
                                                  "retrying"}));
    // The last event is still retrying: it is sent even after the final attempt, though no
    // download follows.
    EXPECT_EQ(progress().back(), event("retrying", 0, package.size()));
    EXPECT_EQ(installed_version(), "echo old");
    EXPECT_TRUE(relaunched.empty());
}

TEST_F(UpdateFlow, FailedTransfersAreRetriedEvenWhenTheirTextSaysSignature) {
    // The connection error names the host "signature.localhost": it is a transfer failure all the same.
    ClosedPort const closed;
    // The port refuses connections. Both the host and the query contain "signature", to show that
    // the error text alone never turns a transfer failure into a signature refusal.
    publish("0.2.0", "http://signature.localhost:" + std::to_string(closed.port()) + "/p.tar.gz?X-Amz-Signature=ab",
            key.signature(package_file));

    EXPECT_EQ(run(), "download_failed");

    ASSERT_EQ(log_lines.size(), 3u);
    EXPECT_TRUE(log_lines[0].starts_with("[UPDATE] attempt 1 failed: ")) << log_lines[0];
    EXPECT_NE(log_lines[0].find("signature.localhost"), std::string::npos) << log_lines[0];
    // No response ever announced a length, so total stays 0.
    EXPECT_EQ(progress().back(), event("retrying", 0, 0));
    EXPECT_EQ(installed_version(), "echo old");
}

TEST_F(UpdateFlow, ACutTransferIsRetried) {
    publish_package([this](int attempt) {
        if (attempt == 1) {
            // The announced length is the whole package, but only 50 bytes arrive, so the short
            // transfer counts as a failed attempt and is retried.
            return Reply{.headers = {{"Content-Length", std::to_string(package.size())}},
                         .body = package.substr(0, 50)};
        }
        return full();
    });

    EXPECT_EQ(run(), "restart_failed: not relaunched in tests");

    ASSERT_FALSE(log_lines.empty());
    EXPECT_TRUE(log_lines[0].starts_with("[UPDATE] attempt 1 failed: ")) << log_lines[0];
    EXPECT_EQ(relaunched_versions, std::vector<std::string>{"echo new"});
}

TEST_F(UpdateFlow, AResponseWithoutALengthReportsTotalZero) {
    // Without a Content-Length the download still completes, and each downloading event reports a
    // total of 0.
    UnsizedServer unsized{package};
    publish("0.2.0", unsized.url(), key.signature(package_file));

    EXPECT_EQ(run(), "restart_failed: not relaunched in tests");

    for (auto const& e : progress()) {
        if (e["phase"] == "downloading") {
            EXPECT_EQ(e["total"], 0) << e;
        }
    }
    EXPECT_EQ(progress().back(), event("installing", 1, 1));
    EXPECT_EQ(relaunched_versions, std::vector<std::string>{"echo new"});
}

TEST_F(UpdateFlow, ATamperedPackageIsRefusedAtOnceAndTheInstallationStays) {
    auto tampered = package;
    // Flipping a single bit in the middle keeps the package's size but breaks its signature.
    tampered[tampered.size() / 2] ^= 0x01;
    publish_package([tampered](int) { return Reply{.body = tampered}; });

    auto const answer = run();

    EXPECT_TRUE(answer.starts_with("signature_invalid: ")) << answer;
    EXPECT_NE(answer.find("signature verification failed"), std::string::npos) << answer;
    EXPECT_TRUE(log_lines.empty());
    // The refusal is final: a single download, no retry and no log line.
    EXPECT_EQ(phases(), std::vector<std::string>{"downloading"});
    EXPECT_EQ(server.requests("/morvane.tar.gz").size(), 1u);
    EXPECT_EQ(installed_version(), "echo old");
}

// A validly signed package is installed only as the version its signature names, and only when that is newer.
TEST_F(UpdateFlow, APackageSignedAsAnotherOrOlderVersionIsRefused) {
    struct Case {
        std::string announced;
        std::string signed_as; // empty: the trusted comment names no version
    };
    for (auto const& c :
         std::vector<Case>{{"9.9.9", "0.1.40"}, {"9.9.9", "0.1.46"}, {"9.9.9", ""}, {"0.2.0", "0.2.1"}}) {
        SCOPED_TRACE(c.announced + " signed as " + c.signed_as);
        app->clear();
        publish(c.announced, server.url("/morvane.tar.gz"), key.signature(package_file, false, c.signed_as));
        // Each round replaces the download handler, so every round starts from fresh replies.
        server.respond("/morvane.tar.gz", [this](auto const&) { return full(); });

        auto const answer = run();

        EXPECT_TRUE(answer.starts_with("signature_invalid: ")) << answer;
        EXPECT_EQ(phases(), std::vector<std::string>{"downloading"});
        EXPECT_EQ(installed_version(), "echo old");
        EXPECT_TRUE(relaunched.empty());
    }
    EXPECT_TRUE(log_lines.empty());
}

TEST_F(UpdateFlow, CheckOutcomesAnswerWithoutEvents) {
    // The announced version equals current_version, so there is nothing to install.
    publish("0.1.46", server.url("/morvane.tar.gz"), key.signature(package_file));
    EXPECT_EQ(run(), "no_update");

    server.respond("/latest.json", [](auto const&) { return Reply{.status = 404, .body = "gone"}; });
    auto const failed = run();
    EXPECT_TRUE(failed.starts_with("check_failed: ")) << failed;
    EXPECT_NE(failed.find("404"), std::string::npos) << failed;

    auto bad_key = settings();
    // A key that cannot be parsed stops the run before any request is made.
    bad_key.pubkey = "not a key";
    auto const unavailable = updates::install_update(*app, bad_key, timing, [](std::string_view) {});
    EXPECT_TRUE(unavailable.starts_with("updater_unavailable: ")) << unavailable;

    // None of the three outcomes sends an event or fetches the package.
    EXPECT_TRUE(app->events().empty());
    EXPECT_TRUE(server.requests("/morvane.tar.gz").empty());
}

TEST_F(UpdateFlow, APackageWithoutTheProgramFailsToInstall) {
    test::TempDir tree;
    // The package's top folder is "Other", not a .app folder, so installing fails after the
    // download has been verified.
    test::update::make_tree(tree.path(), "echo new", "Other");
    package = test::update::make_package(tree.path(), package_file);
    publish_package([this](int) { return full(); });

    auto const answer = run();

    EXPECT_EQ(answer, "install_failed: the package does not hold exactly one .app folder");
    EXPECT_EQ(progress().back(), event("installing", 1, 1));
    EXPECT_EQ(installed_version(), "echo old");
}

TEST_F(UpdateFlow, ASecondRunWhileOneIsUnderWayIsRefused) {
    publish_package([this](int) { return stalled(); });
    // A long stall limit and a single attempt keep the first run inside its download until the
    // stall is released.
    timing = {.tick = 100ms, .stall_limit = 60'000ms, .attempts = 1};
    std::promise<std::string> first;
    std::promise<std::string> second;
    auto const log = [](std::string_view) {};

    // start_install_update returns at once and reports its answer later through the callback, as
    // the Failure's text.
    updates::start_install_update(app, settings(), timing, log,
                                  [&first](shell::Failure f) { first.set_value(std::move(f.text)); });
    // Waiting for the first progress event makes sure the first run is under way before the second
    // starts.
    ASSERT_TRUE(app->wait_for_event("update-progress", 10s));
    updates::start_install_update(app, settings(), timing, log,
                                  [&second](shell::Failure f) { second.set_value(std::move(f.text)); });
    // The second run is refused at once while the first still waits on its download.
    EXPECT_EQ(second.get_future().get(), "update_in_progress");

    server.release_stalls(); // the held transfer ends short: the only attempt fails
    auto first_answer = first.get_future();
    ASSERT_EQ(first_answer.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(first_answer.get(), "download_failed");

    // Once the first run has answered, a new run may start.
    std::promise<std::string> third;
    // The manifest now announces the current version, so the third run ends quickly with
    // no_update.
    publish("0.1.46", server.url("/morvane.tar.gz"), key.signature(package_file));
    updates::start_install_update(app, settings(), timing, log,
                                  [&third](shell::Failure f) { third.set_value(std::move(f.text)); });
    EXPECT_EQ(third.get_future().get(), "no_update");
}

// The real restart: a child test process installs the update and replaces itself with the installed program,
// which leaves its mark. A new program that has started (it removes the kept previous version, as the program does
// once its window is up) stays; one that ends before that is replaced by the previous version, which is started.
TEST_F(UpdateFlow, RestartReplacesTheProcessWithTheInstalledProgramOrFallsBack) {
    struct Case {
        std::string name;
        std::string new_program;
        std::string marks;
        std::string installed;
        bool previous_kept;
    };
    // Each program appends its name and $#, the number of its arguments, to the marker file; "0"
    // shows it was started with no arguments.
    std::string const old_program = "echo \"old $#\" >> \"$MORVANE_TEST_MARKER\"";
    // From MacOS, three folders up is opt, so this removes the kept previous version, as a program
    // that has started does.
    std::string const started =
        "echo \"new $#\" >> \"$MORVANE_TEST_MARKER\"; rm -rf \"$(dirname \"$0\")/../../../Morvane.app.previous\"";
    std::string const fails = "echo \"new $#\" >> \"$MORVANE_TEST_MARKER\"; exit 3";
    // A program that starts stays installed and no previous version is kept. One that exits first
    // leaves both marks: the old program is installed again and started, and Morvane.app.previous
    // remains.
    std::vector<Case> const cases{
        {"starts", started, "new 0\n", started, false},
        {"ends before it started", fails, "new 0\nold 0\n", old_program, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "opt");
        test::update::make_tree(dir / "opt", old_program);
        test::TempDir tree;
        test::update::make_tree(tree.path(), c.new_program);
        package = test::update::make_package(tree.path(), package_file);
        publish_package([this](int) { return full(); });
        auto const marker = dir / "marker";
        fs::remove(marker);

        // Runs this same test binary as a child, filtered to UpdateChild and configured through
        // the environment. Its install_update replaces the child process with the installed
        // program.
        auto cmd = proc::command("/proc/self/exe").arg("--gtest_filter=UpdateChild.InstallsAndRestarts");
        cmd.env = {{"MORVANE_TEST_UPDATE_FEED", server.url("/latest.json")},
                   {"MORVANE_TEST_UPDATE_KEY", key.pubkey()},
                   {"MORVANE_TEST_UPDATE_EXE", (installed / "Contents" / "MacOS" / "morvane").string()},
                   {"MORVANE_TEST_MARKER", marker.string()}};
        auto const out = proc::run(cmd);
        // The fallback runs from a process of its own; the run above ends when its output does.
        for (int i = 0; i < 300 && (!fs::exists(marker) || test::read_file(marker).size() < c.marks.size()); ++i) {
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(fs::exists(marker)) << out.out << out.err;
        EXPECT_EQ(test::read_file(marker), c.marks);
        EXPECT_EQ(installed_version(), c.installed);
        EXPECT_EQ(fs::exists(dir / "opt" / "Morvane.app.previous"), c.previous_kept);
        if (c.previous_kept) {
            // In the fallback case the kept previous folder holds the new program that failed.
            EXPECT_EQ(test::read_file(dir / "opt" / "Morvane.app.previous" / "Contents" / "Resources" / "version.txt"),
                      c.new_program);
        }
    }
}

TEST(UpdateChild, InstallsAndRestarts) {
    char const* feed = std::getenv("MORVANE_TEST_UPDATE_FEED");
    // Without the feed variable this is an ordinary test run, not the child, so the test is
    // skipped.
    if (feed == nullptr) {
        GTEST_SKIP() << "runs only as the child of RestartReplacesTheProcessWithTheInstalledProgramOrFallsBack";
    }
    test::RecordingAppHandle app;
    // No relaunch callback is set, so the restart really replaces this process.
    updates::UpdaterSettings settings{
        .endpoint = feed,
        .pubkey = std::getenv("MORVANE_TEST_UPDATE_KEY"),
        .current_version = "0.1.46",
        .platform = "linux-x86_64",
        .executable = std::getenv("MORVANE_TEST_UPDATE_EXE"),
    };
    auto const answer = updates::install_update(app, settings, {}, [](std::string_view) {});
    // Reaching this line means install_update returned instead of replacing the process.
    FAIL() << "still running after the update: " << answer;
}

} // namespace
