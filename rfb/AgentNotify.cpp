/*
 * Registers the two named agent messages, and posts one by name to the agent window found through
 * its title.
 */
#include "rfb/AgentNotify.h"

#include "platform/Window.h"

void RegisterAgentMessages() {
    platform::RegisterWindowMessage(kConnectedMessage);
    platform::RegisterWindowMessage(kShutdownMessage);
}

void PostToAgent(const char* messageName) {
    platform::Window agent = platform::FindWindow(kAgentWindowTitle);
    if (agent != platform::kNoWindow) {
        platform::PostMessage(agent, platform::RegisterWindowMessage(messageName), 0, 0);
    }
}
