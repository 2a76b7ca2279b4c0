// Closing the window while clips are exporting ends them: the window asks first. "Quit Anyway" closes it as
// before (the export's tools end with the program); "Keep Exporting" leaves everything running.
#pragma once

#include <functional>
#include <string>

typedef struct _GtkWindow GtkWindow;

namespace morvane::shell {

inline constexpr char const* kCloseQuestionText = "Clips are still exporting";
inline constexpr char const* kKeepExportingLabel = "Keep Exporting";
inline constexpr char const* kQuitAnywayLabel = "Quit Anyway";

// Every close of the window (its close button, Close Window, Quit) asks while `busy` answers true. Main thread only.
void ask_before_closing(GtkWindow* window, std::string title, std::function<bool()> busy);

} // namespace morvane::shell
