// The program's entry point, run by the platform layer on the GUI thread.
#include "platform/Entry.h"

#include <exception>

#include "app/ViewerApp.h"
#include "log/ViewerLog.h"
#include "rfb/AgentNotify.h"

int ProgramEntry(const std::string& commandLine, int /*showFlag*/) {
    // Built before anything can log, and the agent's messages get their numbers first.
    TheViewerLog();
    RegisterAgentMessages();

    try {
        ViewerApp app(0, commandLine.c_str());
        return app.Run();
    } catch (const std::exception& e) {
        // The platform writes it to standard error and ends the process; the diagnostic
        // log gets it first, next to what led to it.
        TheViewerLog().Print(0, "Unhandled exception on the GUI thread: %s\n", e.what());
        throw;
    } catch (...) {
        TheViewerLog().Print(0, "Unhandled exception of unknown type on the GUI thread\n");
        throw;
    }
}
