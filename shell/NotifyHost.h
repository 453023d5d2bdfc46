// Calls an export of the running host executable ("SetLibOpen", "ResetLibOpen") with
// HostEntryId. Silent on every failure: a host without the export, or an error raised inside it,
// ends the call and the caller goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vendrola {

void NotifyHost(const char* exportName);

// Outside Windows there is no host executable: tests see the calls through this hook
// (name, HostEntryId at the moment of the call). Windows ignores it.
using TNotifyHostHook = std::function<void(const std::string& exportName, int32_t entryId)>;
void SetNotifyHostHook(TNotifyHostHook hook);

}  // namespace vendrola
