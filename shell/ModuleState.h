// The module state that links the host's calls: one of each for the loaded library, not one per
// window; every CallProc overwrites them.
#pragma once

#include <cstdint>
#include <string>

namespace vendrola {

// Window handle of the newest main window; null until the first CallProc.
extern void* MainWindowHandle;
// The host's number for the newest opening, handed back to SetLibOpen and ResetLibOpen.
extern int32_t HostEntryId;
// The host's user name, set at start-up; the fiscal editor writes it into every row it saves.
extern std::string HostUserName;

}  // namespace vendrola
