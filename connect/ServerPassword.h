// The VNC Authentication password setting: "Password" under HKEY_LOCAL_MACHINE
// "Software\Varlo\Tessaron", held as a credential text whose plain text is the
// password, so it is never stored in the clear. No value means an empty password.
// Any thread may call it.
#pragma once

#include <string>

std::string LoadServerPassword();
