// The program's entry point, run by the platform layer on the GUI thread.
#include "platform/Entry.h"
#include "app/ViewerApp.h"
#include "log/ViewerLog.h"
#include "rfb/AgentNotify.h"

int ProgramEntry(const std::string& commandLine, int /*showFlag*/) {
    // Built before anything can log, and the agent's messages get their numbers first.
    TheViewerLog();
    RegisterAgentMessages();

    ViewerApp app(0, commandLine.c_str());
    return app.Run();
}
