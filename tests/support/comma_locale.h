// A decimal-comma locale (de_DE.UTF-8) made with Debian's localedef into a private folder once per test process,
// for tests that check that numbers written for machines keep their dot whatever the user's locale.
//
//   morvane::test::ScopedCommaLocale german;   // setlocale(LC_ALL, "de_DE.UTF-8") until the end of the scope
//   EXPECT_EQ(morvane::text::fixed(2.5, 3), "2.500");
//
// comma_locale_path() is the folder to give a child process as LOCPATH (with LC_ALL=de_DE.UTF-8).
// setlocale is process-wide: use the scope only in single-threaded stretches of a test.
#pragma once
#include <filesystem>
#include <string>

namespace morvane::test {

inline constexpr char const* kCommaLocale = "de_DE.UTF-8";

// The folder holding the generated locale; throws std::runtime_error when localedef fails.
[[nodiscard]] std::filesystem::path comma_locale_path();

class ScopedCommaLocale {
  public:
    ScopedCommaLocale();
    ScopedCommaLocale(ScopedCommaLocale const&) = delete;
    ScopedCommaLocale& operator=(ScopedCommaLocale const&) = delete;
    ~ScopedCommaLocale();

  private:
    std::string previous_;
};

} // namespace morvane::test
