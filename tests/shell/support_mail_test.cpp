// The support mail: its exact "mailto:" text, the facts it gathers and the Help menu's handler.
#include <gtest/gtest.h>

#include <string>

#include "platform/system_facts.h"
#include "shell/config/app_config.h"
#include "shell/fake_desktop.h"
#include "shell/support.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_bundle.h"

using namespace morvane;

namespace {

// Fixed facts make the expected addresses exact, independent of the machine running the tests.
support::Facts const fixed{
    .app_version = "0.1.46",
    .system = "Debian GNU/Linux 12 (bookworm)",
    .processor = "Intel(R) Xeon(R) CPU @ 2.20GHz",
    .ytdlp_version = "2023.03.04",
};

TEST(SupportMail, AddressForFixedFactsWithoutSubjectOrContext) {
    // Without a subject or context the default subject is used and the body ends after the facts.
    // Spaces, punctuation and newlines all appear percent-encoded, as the query of a mailto
    // address needs.
    EXPECT_EQ(support::mail_address(fixed, std::nullopt, std::nullopt),
              "mailto:support@morvane.app"
              "?subject=Morvane%20support%20%28Morvane%200.1.46%29"
              "&body=Hi%20Morvane%20team%2C%0A%0AWhat%20happened%2C%20and%20what%20did%20you%20expect%20instead%3F"
              "%0A%0A%0A%0A---%0APlease%20keep%20the%20details%20below%3B%20they%20help%20us%20fix%20it.%0A"
              "Morvane%200.1.46%0A"
              "Debian%20GNU%2FLinux%2012%20%28bookworm%29%20%28Intel%28R%29%20Xeon%28R%29%20CPU%20%40%202.20GHz%29%0A"
              "yt-dlp%202023.03.04%0A");
}

TEST(SupportMail, SubjectAndContextAreTrimmedAndTheContextIsCut) {
    // The subject is trimmed at both ends and gets the version in parentheses; white space alone
    // counts as no subject.
    EXPECT_EQ(support::subject_line(fixed, "  Export failed \n"), "Export failed (Morvane 0.1.46)");
    EXPECT_EQ(support::subject_line(fixed, " \t "), "Morvane support (Morvane 0.1.46)");

    // The greeting followed by the three fact lines: the whole body when no context is given.
    std::string const facts_part = std::string{support::GREETING} +
                                   "Morvane 0.1.46\nDebian GNU/Linux 12 (bookworm) (Intel(R) Xeon(R) CPU @ "
                                   "2.20GHz)\nyt-dlp 2023.03.04\n";
    // The greeting is pinned at 125 bytes, so any change to its text fails here first.
    ASSERT_EQ(support::GREETING.size(), 125u);
    EXPECT_EQ(support::body(fixed, "   \n"), facts_part);
    // A non-blank context is trimmed and follows the facts after a blank line, ending with a
    // newline.
    EXPECT_EQ(support::body(fixed, " url: https://x/y \n"), facts_part + "\nurl: https://x/y\n");

    // 2,000 characters of two bytes each: the first 1500 characters stay, whole.
    std::string long_context;
    for (int i = 0; i < 2000; ++i) {
        long_context += "\xC3\xA9";
    }
    auto const cut = support::body(fixed, long_context);
    // The cut counts characters, not bytes: 1500 characters of two bytes each are the first 3000
    // bytes, so no sequence is split.
    EXPECT_EQ(cut, facts_part + "\n" + long_context.substr(0, 3000) + "\n");
}

TEST(SupportMail, FactsFallBackToUnknownWhenTheDownloaderCannotRun) {
    test::TestBundle bundle;
    bundle.remove_tool("yt-dlp");
    // A downloader tool that is missing gives "unknown" instead of an error.
    EXPECT_EQ(support::gather_facts(bundle.resolver()).ytdlp_version, "unknown");

    bundle.shell_tool("yt-dlp", "exit 3"); // runs but says nothing
    EXPECT_EQ(support::gather_facts(bundle.resolver()).ytdlp_version, "unknown");

    // Leading spaces and the trailing newline of the tool's output are trimmed off the version.
    bundle.shell_tool("yt-dlp", "printf '  2099.01.02\\n'");
    auto const facts = support::gather_facts(bundle.resolver());
    EXPECT_EQ(facts.ytdlp_version, "2099.01.02");
    EXPECT_EQ(facts.app_version, config::VERSION);
    EXPECT_FALSE(facts.system.empty());
    EXPECT_FALSE(facts.processor.empty());
}

TEST(SupportMail, OpenHandsTheAddressToTheDesktopAndReportsItsFailure) {
    test::TestBundle bundle;
    bundle.shell_tool("yt-dlp", "echo 2099.01.02");
    auto desktop = std::make_shared<test::FakeDesktop>();
    shell::Services const services{desktop, bundle.resolver()};

    // open gathers the facts through the services' resolver and passes the subject and context on,
    // so its address equals mail_address built from the same facts.
    ASSERT_TRUE(support::open(services, "Help", "ctx").ok());
    ASSERT_EQ(desktop->opened_uris.size(), 1u);
    auto const facts = support::gather_facts(bundle.resolver());
    EXPECT_EQ(desktop->opened_uris[0], support::mail_address(facts, "Help", "ctx"));

    // Setting open_error makes the fake desktop fail; open hands that text back unchanged as its
    // error.
    desktop->open_error = "No application is registered as handling this file";
    EXPECT_EQ(support::open(services, std::nullopt, std::nullopt).error(),
              "No application is registered as handling this file");
}

TEST(SupportMenu, OpensTheSameMailAndLogsAFailure) {
    test::TempDir home;
    // Pointing HOME at a temporary folder keeps the failure log written below out of the real
    // home.
    test::ScopedEnv env_home{"HOME", home.path().string()};
    auto const log = home / "Library" / "Logs" / "Velomarin" / "velomarin.log";
    std::filesystem::create_directories(log.parent_path());
    test::TestBundle bundle;
    bundle.shell_tool("yt-dlp", "echo 2099.01.02");
    auto desktop = std::make_shared<test::FakeDesktop>();
    shell::Services const services{desktop, bundle.resolver()};

    // An unrelated menu id is ignored: nothing is opened and no message is returned.
    EXPECT_EQ(support::handle_menu_event(services, "quit"), std::nullopt);
    EXPECT_TRUE(desktop->opened_uris.empty());

    EXPECT_EQ(support::handle_menu_event(services, "contact_support"), std::nullopt);
    ASSERT_EQ(desktop->opened_uris.size(), 1u);
    EXPECT_EQ(desktop->opened_uris[0],
              support::mail_address(support::gather_facts(bundle.resolver()), std::nullopt, std::nullopt));
    // A successful open writes nothing to the log: it is either absent or empty.
    EXPECT_FALSE(std::filesystem::exists(log) && !test::read_file(log).empty());

    desktop->open_error = "no mail program";
    // The user is told why, and where to write instead.
    EXPECT_EQ(support::handle_menu_event(services, "contact_support"),
              "Morvane couldn't open an email program on this computer (no mail program).\n\n"
              "Please write to us at support@morvane.app and tell us what happened.");
    // The same failure goes to the start-up log as one line tagged [SUPPORT].
    EXPECT_EQ(test::read_file(log), "[SUPPORT] could not open mail: no mail program\n");
}

TEST(SystemFacts, ReadOsReleaseAndCpuinfo) {
    // pretty_name_in reads the PRETTY_NAME line of os-release text, with double quotes, single
    // quotes, no quotes or backslash escapes. An empty value or a missing key gives nullopt.
    EXPECT_EQ(system_facts::pretty_name_in("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 "
                                           "(bookworm)\"\nID=debian\n"),
              "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(system_facts::pretty_name_in("PRETTY_NAME='Arch Linux'\n"), "Arch Linux");
    EXPECT_EQ(system_facts::pretty_name_in("PRETTY_NAME=Plain\n"), "Plain");
    EXPECT_EQ(system_facts::pretty_name_in("PRETTY_NAME=\"say \\\"hi\\\"\"\n"), "say \"hi\"");
    EXPECT_EQ(system_facts::pretty_name_in("PRETTY_NAME=\"\"\n"), std::nullopt);
    EXPECT_EQ(system_facts::pretty_name_in("NAME=x\n"), std::nullopt);

    // model_name_in returns the first "model name" entry; a later processor's entry is not used.
    EXPECT_EQ(system_facts::model_name_in("processor\t: 0\nvendor_id\t: GenuineIntel\nmodel\t\t: 85\n"
                                          "model name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n\nprocessor\t: 1\n"
                                          "model name\t: other\n"),
              "Intel(R) Xeon(R) CPU @ 2.20GHz");
    // A bare "model" key is not taken for the model name.
    EXPECT_EQ(system_facts::model_name_in("processor : 0\nmodel : 85\n"), std::nullopt);
}

} // namespace
