// How the viewer's windows look: the styles of a session's three windows, the face
// colour of the frame and the About box, and the program's icon.
//
// Threads: constants only.
#pragma once

#include <cstdint>

#include "platform/Window.h"

namespace viewer {

constexpr std::uint32_t kButtonFace = 0x00F0F0F0;  // 0x00BBGGRR
constexpr int kProgramIcon = 159;

constexpr std::uint32_t kFrameStyle = platform::WS_CAPTION | platform::WS_SYSMENU |
                                      platform::WS_MINIMIZEBOX | platform::WS_CLIPCHILDREN;
constexpr std::uint32_t kScrollStyle = platform::WS_CHILD | platform::WS_CLIPSIBLINGS |
                                       platform::WS_CLIPCHILDREN | platform::WS_BORDER;
constexpr std::uint32_t kDrawingStyle = platform::WS_CHILD | platform::WS_CLIPSIBLINGS;

}  // namespace viewer
