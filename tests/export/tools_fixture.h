// The base of the export tests that run the real tools: loopback fixtures allowed, a test bundle, private site,
// temporary and export folders, a private home whose log the export writes, a private TMPDIR (so the program's
// temporary root and preview cache, and the tools' own temporary files, stay inside the test), and an application
// handle that records the events.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "export/clip_inputs.h"
#include "export_fixtures.h"
#include "support/loopback_policy.h"
#include "support/recording_app.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_bundle.h"

namespace morvane::test::exports {

class ExportToolsTest : public ::testing::Test {
  protected:
    // The tools fetch through the program's proxy, which then lets them reach the loopback fixture servers.
    ScopedLoopbackPolicy allow_fixtures_;
    TestBundle bundle_;
    TempDir site_;
    TempDir temp_;
    TempDir out_;
    TempDir home_;
    ScopedEnv home_env_{"HOME", home_.path().string()};
    TempDir tmpdir_;
    ScopedEnv tmpdir_env_{"TMPDIR", tmpdir_.path().string()};
    fs::path log_ = prepare_log(home_.path());
    std::shared_ptr<RecordingAppHandle> app_ = std::make_shared<RecordingAppHandle>();

    // The only clip of an export of the page into the export folder.
    commands::download::ClipInputs single_clip(std::string url, nlohmann::json clip, std::uint64_t stamp = 7) {
        return {.app = app_,
                .index = 0,
                .clip = std::move(clip),
                .count = 1,
                .url = std::move(url),
                .export_dir = out_.path(),
                .export_dir_text = out_.path().string(),
                .main_selector = "bv*+ba/best",
                .stamp = stamp};
    }
};

} // namespace morvane::test::exports
