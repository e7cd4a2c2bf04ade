// The two notifications to the companion agent's window: it is looked up by its
// title at the moment of posting; with no such window nothing is posted.
// Any thread may call these.
#pragma once

constexpr const char* kAgentWindowTitle = "Tessaron Internet Agent Dialog";
constexpr const char* kConnectedMessage = "WM_DEMO_CONNECTED";
constexpr const char* kShutdownMessage = "WM_DEMO_SHUTDOWN";

// Registers both messages (at start, so their numbers are fixed before any use).
void RegisterAgentMessages();
// Posts the registered message of that name with both parameters 0.
void PostToAgent(const char* messageName);
