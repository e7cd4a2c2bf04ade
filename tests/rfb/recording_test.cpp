// Recording a session (QORVIEW_RECORD) and serving it again with qorview-replay: the
// file holds exactly what the server sent and the viewer answered, a second viewer fed
// the file shows the same image, and a damaged file ends the replay cleanly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/rfb/ScriptedSession.h"
#include "tools/Recording.h"

namespace qvtest {
namespace {

// Collects every block the reader yields until Next stops. If Open fails, the list is empty, and
// `problem` still receives the reader's problem text, which the tests expect to be empty only for
// an undamaged file.
std::vector<recording::Block> ReadAll(const std::string& path, std::string* problem = nullptr) {
    recording::Reader reader;
    std::vector<recording::Block> blocks;
    if (reader.Open(path)) {
        for (recording::Block b; reader.Next(b);) {
            blocks.push_back(b);
        }
    }
    if (problem != nullptr) {
        *problem = reader.Problem();
    }
    return blocks;
}

// Concatenates, in file order, the bytes of every block of one kind. This lets whole streams be
// compared whatever the block boundaries are.
std::string Joined(const std::vector<recording::Block>& blocks, char kind) {
    std::string all;
    for (const recording::Block& b : blocks) {
        if (b.kind == kind) {
            all += b.bytes;
        }
    }
    return all;
}

// The uncompressed content of a recording, written as is.
void WriteGzip(const std::string& path, const std::string& content) {
    // gzwrite counts uncompressed bytes, so a full write returns content.size(). The assertions
    // return early from this void helper on failure.
    gzFile f = gzopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(gzwrite(f, content.data(), static_cast<unsigned>(content.size())),
              static_cast<int>(content.size()));
    gzclose(f);
}

// Builds one raw block: the kind byte, a zero 32-bit field, then a declared length passed
// separately from `bytes`. Tests can therefore declare a length the bytes do not match, as the
// over-limit case does.
std::string BlockBytes(char kind, const std::string& bytes, std::uint32_t length) {
    std::string out(1, kind);
    out += RfbU32(0) + RfbU32(length) + bytes;
    return out;
}

// The replay tool on its own process: the port from its first line, its exit code and
// what it wrote to standard error.
class ReplayProcess {
public:
    // Runs the replay tool through the shell, with standard error sent to `errors`. The first line
    // on standard output gives the listening port. If the process cannot start or prints no such
    // line, the port stays 0.
    ReplayProcess(const std::string& file, const std::string& errors) : errors_(errors) {
        const std::string command =
            std::string(QORVIEW_REPLAY_BIN) + " '" + file + "' 2>'" + errors + "'";
        pipe_ = ::popen(command.c_str(), "r");
        char line[128] = {};
        if (pipe_ != nullptr && std::fgets(line, sizeof line, pipe_) != nullptr) {
            std::sscanf(line, "listening on 127.0.0.1:%hu", &port_);
        }
    }
    ~ReplayProcess() { ExitCode(); }
    std::uint16_t Port() const { return port_; }
    // pclose waits for the process to exit, so this blocks until the replay ends. The code is
    // taken once and cached, and stays -1 when the process did not exit normally. The destructor
    // calls this so no child is left behind.
    int ExitCode() {
        if (pipe_ != nullptr) {
            const int status = ::pclose(pipe_);
            pipe_ = nullptr;
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return code_;
    }
    std::string Errors() const {
        std::ifstream in(errors_);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    std::string errors_;
    std::FILE* pipe_ = nullptr;
    std::uint16_t port_ = 0;
    int code_ = -1;
};

class RecordingTest : public ScriptedSessionTest {
protected:
    // Records a session of a few updates in two encodings; the image the viewer ended
    // with is in first.ppm.
    std::shared_ptr<RfbServerSession> RecordSession(bool scrambled = false) {
        ScopedEnv record("QORVIEW_RECORD", recordingPath);
        ScopedEnv dump("QORVIEW_DUMP_IMAGE", env.File("first.ppm"));
        host.options.obfuscate = scrambled;
        RfbServerConfig config;
        config.obfuscated = scrambled;
        config.width = 160;
        config.height = 90;
        return Run(
            [](RfbServerSession& s, ClientConnection&) {
                RfbFramebufferModel& m = s.Model();
                m.Fill(0xE0E0E0);
                m.DrawText(4, 4, "Recorded session", 0x102030);
                ASSERT_TRUE(s.SendUpdate({UpdateRect::Encoded(rfbenc::kHextile, 0, 0, 160, 90)}));
                m.HorizontalGradient(10, 30, 140, 40, 0x800000, 0x00C0FF);
                ASSERT_TRUE(s.SendUpdate({UpdateRect::Encoded(rfbenc::kRRE, 10, 30, 140, 40)}));
                m.Noise(50, 40, 30, 20, 3);
                ASSERT_TRUE(s.SendUpdate({UpdateRect::Encoded(rfbenc::kHextile, 50, 40, 30, 20)}));
                ASSERT_TRUE(Processed(s));
            },
            config);
    }

    // Replays `file` to a fresh session; its last image is in `dumpName`, the outcome of
    // its start in startError.
    int Replay(const std::string& file, const std::string& dumpName, std::string* errors) {
        // If the tool never reported a port, no session is started. Otherwise the session runs
        // until its window ends, and only then is the exit code collected.
        ReplayProcess replay(file, env.File("replay.err"));
        EXPECT_NE(replay.Port(), 0);
        if (replay.Port() != 0) {
            ScopedEnv dump("QORVIEW_DUMP_IMAGE", env.File(dumpName));
            startError = StartOn(ConnectTo(replay.Port()), replay.Port());
            if (startError.empty()) {
                EXPECT_EQ(RunUntilQuit(), 0);
            }
        }
        const int code = replay.ExitCode();
        *errors = replay.Errors();
        return code;
    }

    std::string recordingPath = env.File("session.qvrec");
    std::string startError;
};

TEST_F(RecordingTest, ReplayedSessionShowsWhatTheRecordedOneShowed) {
    // Scrambled, the file holds the plain stream and the replay scrambles it again.
    for (bool scrambled : {true, false}) {
        SCOPED_TRACE(scrambled ? "scrambled" : "plain");
        auto s = RecordSession(scrambled);
        ASSERT_TRUE(s);

        struct stat st {};
        ASSERT_EQ(::stat(recordingPath.c_str(), &st), 0);
        // The recording is readable and writable by its owner only.
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        std::string problem;
        const std::vector<recording::Block> blocks = ReadAll(recordingPath, &problem);
        EXPECT_EQ(problem, "");
        ASSERT_FALSE(blocks.empty());
        EXPECT_EQ(blocks[0].kind, recording::kVersionBlock);
        // The version block keeps the banner as it was on the wire, so a scrambled session records
        // "QVX".
        EXPECT_EQ(blocks[0].bytes, scrambled ? "QVX 003.008\n" : "RFB 003.008\n");
        // The server's side: everything after its security result, ServerInit first; the
        // viewer's: everything after its ClientInit.
        const std::string server = Joined(blocks, recording::kServerBlock);
        const std::string name = "qorview test desktop";
        // ServerInit has a 24-byte fixed part (2 + 2 + 16 + 4), so the desktop name starts at
        // offset 24. Its first four bytes are the width and height fields of the 160 x 90 desktop.
        ASSERT_GE(server.size(), 24 + name.size());
        EXPECT_EQ(server.substr(0, 4), std::string("\x00\xa0\x00\x5a", 4));
        EXPECT_EQ(server.substr(24, name.size()), name);
        // The server must be finished before its list of received messages is complete enough to
        // compare with the recorded client stream.
        ASSERT_TRUE(s->WaitUntilGone(5000));
        EXPECT_EQ(Joined(blocks, recording::kClientBlock), [&] {
            std::string sent;
            for (const ClientMessage& m : s->Messages()) {
                sent += m.bytes;
            }
            return sent;
        }());

        std::string errors;
        EXPECT_EQ(Replay(recordingPath, "second.ppm", &errors), 0);
        EXPECT_EQ(startError, "");
        EXPECT_EQ(errors, "");
        const auto first = ReadPpm(env.File("first.ppm"));
        const auto second = ReadPpm(env.File("second.ppm"));
        ASSERT_TRUE(first && second);
        // The first viewer's image must match the server's model, and the replayed image must
        // match the first. Equality therefore cannot come from two equally wrong images.
        EXPECT_TRUE(CompareImages(s->ExpectedImage(false), *first).Equal());
        const ImageDiff d = CompareImages(*first, *second);
        EXPECT_TRUE(d.Equal()) << d.Describe();
    }

    // A viewer with other encodings still gets the (plain) session, with a warning.
    host.options.useEncoding[5] = false;
    std::string errors;
    EXPECT_EQ(Replay(recordingPath, "third.ppm", &errors), 0);
    EXPECT_NE(errors.find("warning: the viewer asks for other encodings"), std::string::npos)
        << errors;
}

TEST_F(RecordingTest, DamagedRecordingsEndTheReplayCleanly) {
    const std::string magic = recording::kMagic;
    const std::string banner = BlockBytes('V', "RFB 003.008\n", 12);
    // ServerInit of a 4 x 2 desktop with no name, then one update of a 4 x 2 Raw rectangle.
    const std::string serverInit = RfbU16(4) + RfbU16(2) +
                                   std::string(
                                       "\x20\x18\x00\x01\x00\xff\x00\xff\x00\xff\x10\x08"
                                       "\x00\x00\x00\x00",
                                       16) +
                                   RfbU32(0);
    // One update message: 2 bytes of type and padding, a rectangle count of 1, then x, y, width 4,
    // height 2, encoding 0 for Raw, and 32 bytes for the 8 pixels. That makes 48 bytes in all.
    const std::string update = std::string("\x00\x00", 2) + RfbU16(1) + RfbU16(0) + RfbU16(0) +
                               RfbU16(4) + RfbU16(2) + RfbU32(0) + std::string(32, '\x7f');
    // serverInit is 2 + 2 + 16 + 4 = 24 bytes, the length its block declares.
    const std::string whole = magic + banner + BlockBytes('S', serverInit, 24) +
                              BlockBytes('S', update, static_cast<std::uint32_t>(update.size()));
    struct Case {
        const char* what;
        std::string content;
        int exitCode;
        const char* problem;
    } cases[] = {
        {"complete", whole, 0, ""},
        {"cut inside a block", whole.substr(0, whole.size() - 5), 2, "cut short inside a block"},
        {"cut inside a header", whole + "S\x00", 2, "cut short inside a block header"},
        {"block over the limit", magic + banner + BlockBytes('S', "", 0xFFFFFFFFu), 2,
         "over the limit"},
        {"unknown kind", magic + banner + BlockBytes('X', "abc", 3), 2, "unknown block kind"},
    };
    // Dropping the last 5 bytes leaves the final block shorter than declared. A kind byte without
    // a full 9-byte header, a declared length of 0xFFFFFFFF, and an unknown kind byte each give
    // exit code 2 and their own problem text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = env.File("damaged.qvrec");
        WriteGzip(path, c.content);
        std::string problem;
        ReadAll(path, &problem);
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        // Finding an empty string always matches, so this line is what checks that the complete
        // file reports no problem and every damaged one reports some.
        EXPECT_EQ(problem.empty(), c.problem[0] == '\0');
        std::string errors;
        EXPECT_EQ(Replay(path, "damaged.ppm", &errors), c.exitCode) << errors;
        // Whatever the file, the replayed session must be gone once the tool has exited.
        EXPECT_EQ(host.Live(), 0);
    }

    // Not a recording at all: refused before listening.
    const std::string garbage = env.File("garbage.qvrec");
    // A file holding only a banner lacks the recording magic, so the tool refuses it with exit
    // code 1 before printing any port.
    std::ofstream(garbage) << "RFB 003.008\n";
    ReplayProcess refused(garbage, env.File("refused.err"));
    EXPECT_EQ(refused.Port(), 0);
    EXPECT_EQ(refused.ExitCode(), 1);
    EXPECT_NE(refused.Errors().find("not a session recording"), std::string::npos);
}

TEST_F(RecordingTest, AnUnwritableFileLeavesTheSessionUnrecorded) {
    ViewerLogCapture log(env.File("viewer.log"));
    // The directory does not exist, so opening the file fails. The session must still run, log the
    // reason and dump its image.
    recordingPath = env.File("no-such-dir/session.qvrec");
    ASSERT_TRUE(RecordSession());
    EXPECT_TRUE(log.HasLine("Cannot record the session to " + recordingPath +
                            ": No such file or directory"));
    EXPECT_TRUE(ReadPpm(env.File("first.ppm")).has_value());
}

}  // namespace
}  // namespace qvtest
