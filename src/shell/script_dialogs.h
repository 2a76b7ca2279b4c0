// The page's alert, confirm and prompt as the program's own dialogs: titled with the program's name rather than
// WebKit's "JavaScript - <address>", with a message the user can select and copy (a path, an address).
#pragma once

#include <string>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace morvane::shell {

// Answers the view's script dialogs from now on. Main thread only.
void use_own_script_dialogs(WebKitWebView* view, std::string title);

// Tells the user something the shell itself found (a desktop that cannot open a mail), in the same dialog as the
// page's alerts, over `parent` when given. Returns at once; the dialog goes when answered. Main thread only.
void tell_user(GtkWindow* parent, std::string const& title, std::string const& text);

} // namespace morvane::shell
