// The base of the export tests that run the real tools: loopback fixtures allowed, a test bundle, private site,
// temporary and export folders, a private home whose log the export writes, a private TMPDIR (so the program's
// temporary root and preview cache, and the tools' own temporary files, stay inside the test), and an application
// handle that records the events.
#pragma once
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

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
};

} // namespace morvane::test::exports
