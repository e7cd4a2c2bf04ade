// Debugger output: lines for a developer watching the process. They reach standard
// error only when QORVIEW_DEBUG_OUTPUT=1; otherwise they are dropped.
#pragma once

#include <string>

namespace platform {

void OutputDebugString(const std::string& text);
bool DebugOutputEnabled();

}  // namespace platform
