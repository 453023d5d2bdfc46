// What CallProc needs of the main window: create it inside the host's window, then run the
// start-up sequence on it. The window then lives by itself until it is closed.
#pragma once

#include <string>

namespace vendrola {

struct TStartupArgs {
    std::string Caption;
    std::string DatabaseName;
    std::string UserName;
    std::string Password;
};

// Creates the main window as a child of parentWindow (an HWND), visible and maximised in it,
// and returns its window handle.
void* CreateMainWindow(void* parentWindow);
// The start-up sequence on a window CreateMainWindow made. Raises the error of the step that
// failed; the window stays open with what the earlier steps did.
void RunStartup(void* window, const TStartupArgs& args);

}  // namespace vendrola
