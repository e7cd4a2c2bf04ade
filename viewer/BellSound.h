// The server's bell as a sound event of the user's desktop: its label and its entry in
// the program's sound scheme, registered once at program start. The bell itself always
// plays its fixed tone; the entry is there for a user who picks a sound of their own,
// and that choice (the ".current" value) survives later starts.
//
// Threads: the registry's calls are thread-safe; run once, before any session exists.
#pragma once

namespace viewer {

// Writes the keys under HKEY_CURRENT_USER; failures are silent.
void RegisterBellSound();

}  // namespace viewer
