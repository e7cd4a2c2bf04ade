// The connection transcript: every line of the connecting window's detail pane, each
// with its local time and the time since the run began, in "qorview-connect.log"
// beside the strategy's log, so that support staff can read how a run found its way
// out (which proxy, each 407, each mode tried and how long it took). Each start
// rotates the files: the last run is .1, up to .4; older runs are removed. Only the
// detail pane's lines go there, and those never hold a password.
//
// Threads: Open and Close on the application's GUI thread at start and end; Append
// from any thread (the strategy's worker). One mutex guards the open file and the
// run's start time.
#pragma once

#include <string>

class ConnectTranscript {
public:
    static constexpr const char* kFileName = "qorview-connect.log";
    // Earlier runs kept beside the current one: qorview-connect.1.log (the last) ..
    // qorview-connect.4.log (the oldest).
    static constexpr int kKeptRuns = 4;

    // Rotates the earlier transcripts in `directory` and starts a new one with a header
    // naming the start time and `version`. False when the file cannot be written; lines
    // are then dropped.
    static bool Open(const std::string& directory, const std::string& version);
    // One detail-pane line, stamped; dropped when no transcript is open.
    static void Append(const std::string& line);
    // The run's outcome, the line that tells how long the last attempt took.
    static void EndRun(bool connected);
    static void Close();

    // The path of transcript `run` in `directory` (0: the current one).
    static std::string PathOf(const std::string& directory, int run);
};
