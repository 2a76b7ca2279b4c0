// The export folder kept in "export_path.txt" and the small desktop commands around it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "shell/commands/export_folder.h"
#include "shell/storage.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"
#include "shell/fake_desktop.h"

namespace fs = std::filesystem;
using namespace morvane;
using namespace morvane::commands::download;

namespace {

// Each test gets a fresh temporary folder. The app handle is given data as its application-data
// folder, which is not created up front, and file() is where the chosen export folder is stored as
// text.
class ExportFolder : public ::testing::Test {
  protected:
    test::TempDir dir;
    fs::path data = dir / "data" / "com.morvane";
    std::shared_ptr<test::RecordingAppHandle> app = std::make_shared<test::RecordingAppHandle>(data);
    fs::path file() const { return data / "export_path.txt"; }
};

TEST_F(ExportFolder, StoresTheTrimmedPathAndReadsItBack) {
    fs::create_directories(dir / "Exports");
    auto const target = (dir / "Exports").string();

    // The input is padded with spaces and a line feed to show that set_export_path trims before it
    // checks and stores the path.
    ASSERT_TRUE(set_export_path(*app, "  " + target + " \n").ok());

    EXPECT_EQ(test::read_file(file()), target); // no spaces, no line feed
    EXPECT_EQ(get_export_path(*app), target);
}

TEST_F(ExportFolder, AFileIsRefusedAndTheStoredFolderStays) {
    fs::create_directories(dir / "Exports");
    ASSERT_TRUE(set_export_path(*app, (dir / "Exports").string()).ok());
    test::write_file(dir / "notes.txt", "x");

    // A plain file and a missing path are refused with the same text, and neither refusal touches
    // the stored folder.
    auto const r = set_export_path(*app, (dir / "notes.txt").string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "path is not a directory");
    auto const missing = set_export_path(*app, (dir / "gone").string());
    EXPECT_EQ(missing.error(), "path is not a directory");
    EXPECT_EQ(get_export_path(*app), (dir / "Exports").string());
}

TEST_F(ExportFolder, BlankPathClearsAndClearingNothingSucceeds) {
    fs::create_directories(dir / "Exports");
    ASSERT_TRUE(set_export_path(*app, (dir / "Exports").string()).ok());

    // Blank input clears the entry instead of failing and removes the file; clearing again with
    // nothing stored still succeeds.
    ASSERT_TRUE(set_export_path(*app, " \t\n").ok());
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(clear_export_path(*app).ok());
    EXPECT_EQ(get_export_path(*app), std::nullopt);
}

TEST_F(ExportFolder, ARemovedFolderReadsAsNoneAndItsEntryIsErased) {
    fs::create_directories(dir / "Exports");
    ASSERT_TRUE(set_export_path(*app, (dir / "Exports").string()).ok());
    fs::remove(dir / "Exports");

    // Reading checks that the stored folder still exists. Since it does not, the answer is none,
    // and the stale entry is removed as a side effect of the read.
    EXPECT_EQ(get_export_path(*app), std::nullopt);
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ExportFolder, BlankOrInvalidContentReadsAsNoneAndStays) {
    fs::create_directories(data);
    // Unlike a removed folder, blank or invalid content is not erased on reading; the file is left
    // as it was.
    for (std::string const content : {std::string{"  \n\t"}, std::string{"/tmp\xff"}}) {
        test::write_file(file(), content);
        EXPECT_EQ(get_export_path(*app), std::nullopt);
        EXPECT_TRUE(fs::exists(file()));
    }
}

TEST_F(ExportFolder, ALinkToAFolderCounts) {
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    // The link is accepted because its target is a folder, and it is stored as given rather than
    // resolved to the real folder.
    ASSERT_TRUE(set_export_path(*app, (dir / "link").string()).ok());
    EXPECT_EQ(get_export_path(*app), (dir / "link").string());
}

TEST_F(ExportFolder, FolderErrorsCarryTheirTexts) {
    // A handle with no application-data folder makes both writes fail with a named error, while
    // reading simply answers none.
    auto const no_folder = std::make_shared<test::RecordingAppHandle>(std::nullopt);
    fs::create_directories(dir / "Exports");
    EXPECT_EQ(set_export_path(*no_folder, (dir / "Exports").string()).error(), "cannot_resolve_app_data_dir");
    EXPECT_EQ(clear_export_path(*no_folder).error(), "cannot_resolve_app_data_dir");
    EXPECT_EQ(get_export_path(*no_folder), std::nullopt);

    // The application-data folder cannot be made: a file stands where its parent should be.
    test::write_file(dir / "blocked", "x");
    auto const blocked = std::make_shared<test::RecordingAppHandle>(dir / "blocked" / "com.morvane");
    // The failure to create the data folder is reported with its own text rather than the
    // system's.
    EXPECT_EQ(set_export_path(*blocked, (dir / "Exports").string()).error(), "cannot_create_app_data_dir");
}

TEST_F(ExportFolder, WriteAndRemovalFailuresCarryTheSystemsText) {
    // A folder where the file should be: both the write and the removal fail, whoever runs the test.
    fs::create_directories(file());
    fs::create_directories(dir / "Exports");

    // Both failures pass on the operating system's own message. Reading the unusable entry answers
    // none and leaves the directory in place.
    EXPECT_EQ(set_export_path(*app, (dir / "Exports").string()).error(), "Is a directory");
    EXPECT_EQ(clear_export_path(*app).error(), "Is a directory");
    EXPECT_EQ(get_export_path(*app), std::nullopt);
    EXPECT_TRUE(fs::is_directory(file()));
}

TEST(OpenExportFolder, BlankIsRefusedAndAnythingElseGoesToTheFileManager) {
    test::FakeDesktop desktop;
    // Trimming happens first, so a blank path is refused before the desktop is asked. A path that
    // does not exist is still handed over, trimmed, and an error from the desktop comes back
    // unchanged.
    EXPECT_EQ(open_export_folder(desktop, "   ").error(), "path is empty");
    EXPECT_TRUE(desktop.opened_folders.empty());

    ASSERT_TRUE(open_export_folder(desktop, " /no/such/folder \n").ok());
    EXPECT_EQ(desktop.opened_folders, std::vector<std::string>{"/no/such/folder"});

    desktop.open_error = "no application is registered for opening folders";
    EXPECT_EQ(open_export_folder(desktop, "/tmp").error(), "no application is registered for opening folders");
}

TEST(ReadClipboardText, AnswersTheTrimmedText) {
    test::FakeDesktop desktop;
    desktop.clipboard = "  word \n";
    // The clipboard text is trimmed at both ends of spaces and line feeds, including the non-ASCII
    // spaces of the second case; an empty clipboard gives an empty string.
    EXPECT_EQ(read_clipboard_text(desktop), "word");
    desktop.clipboard = "\xC2\xA0https://example.com/v?id=1\xE3\x80\x80"; // no-break and ideographic spaces
    EXPECT_EQ(read_clipboard_text(desktop), "https://example.com/v?id=1");
    desktop.clipboard = "";
    EXPECT_EQ(read_clipboard_text(desktop), "");
}

} // namespace

namespace {

// Kills a process that saves the export folder over and over, at a different moment each round.
TEST_F(ExportFolder, AKillDuringASaveLeavesTheOldFolderOrTheNew) {
    // Long paths, so that a save takes long enough to be hit in the middle.
    auto const old_path = (dir / std::string(2000, 'o')).string();
    // Both paths have the same length, so a save cut short would show as a file of the wrong size
    // or content.
    auto const new_path = (dir / std::string(2000, 'n')).string();
    ASSERT_TRUE(storage::save_export_path(*app, old_path).ok());
    // A fixed seed makes the sequence of kill delays repeat from run to run.
    std::mt19937 random{12345};
    for (int round = 0; round < 40; ++round) {
        int started[2];
        // The pipe lets the parent wait until the child has started before it times the kill.
        ASSERT_EQ(::pipe(started), 0);
        pid_t const saver = ::fork();
        ASSERT_GE(saver, 0);
        // The child alternates the two paths forever and never returns; only the SIGKILL below
        // ends it.
        if (saver == 0) {
            static_cast<void>(::write(started[1], "s", 1));
            for (int i = 0;; ++i) {
                static_cast<void>(storage::save_export_path(*app, i % 2 == 0 ? new_path : old_path));
            }
        }
        ::close(started[1]);
        char c = 0;
        ASSERT_EQ(::read(started[0], &c, 1), 1);
        ::close(started[0]);
        // A random pause of up to 3000 microseconds lands the kill at a different point of a save
        // each round.
        std::this_thread::sleep_for(std::chrono::microseconds{std::uniform_int_distribution<int>{0, 3000}(random)});
        ::kill(saver, SIGKILL);
        ::waitpid(saver, nullptr, 0);

        auto const stored = test::read_file(file());
        // Whatever instant the kill hit, the file must hold one whole path; only its size is
        // printed, since the content runs to thousands of characters.
        ASSERT_TRUE(stored == old_path || stored == new_path) << "round " << round << ": " << stored.size() << " bytes";
    }
    // The next save clears the staging files the killed savers left.
    ASSERT_TRUE(storage::save_export_path(*app, old_path).ok());
    // Any entry besides the stored file fails here.
    for (auto const& entry : fs::directory_iterator{data}) {
        EXPECT_EQ(entry.path().filename(), "export_path.txt");
    }
}

} // namespace
