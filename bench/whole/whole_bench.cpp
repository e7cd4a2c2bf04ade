// qorview-wholebench: the whole-process benchmark. Each recorded session in bench/data
// (real-<family>.rec.gz) is served over loopback to the real qorview binary, headless,
// the session ended by the server's close, and the process's CPU time (user + system,
// from wait4) is taken, median of the runs; so is a one-pixel session's (a 1 x 1
// ServerInit, then the close), which is subtracted to give the net cost of the stream.
// Beside it the floor of the same bytes (Floor.h): the library work plus a recv of the
// whole stream. A first, untimed run of each recording must leave the final image
// (QORVIEW_DUMP_IMAGE) equal to the reference
// digest stored with the recordings (bench/data/real-sessions.txt), so a fast wrong
// result shows as a failure, not as a good figure.
//
//   qorview-wholebench run --qorview BIN [--data DIR] [--runs N] [--only f1,f2]
//                          [--scaling PERCENT]   (the viewer's -scaling; default: fit)
//   qorview-wholebench digest IMAGE.ppm          (the reference digest of an image)
//   qorview-wholebench compare A.ppm B.ppm [--mean-tolerance T]
//   qorview-wholebench check FILE.rec.gz         (walks a recording, prints its make-up)
//
// Exit code: 0 when every run ended well and every image matched.
//
// Threads: the main thread starts the viewer and waits for it; the replay server runs
// on a thread per run (and one more inside it for the viewer's side).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/whole/Families.h"
#include "bench/whole/Floor.h"
#include "bench/whole/Recording.h"
#include "bench/whole/Replay.h"

#ifndef QV_BENCH_DIR
// Default root of the recordings; main reads them from QV_BENCH_DIR + "/data" unless --data is
// given, and a relative path here resolves against the benchmark's own working directory, not the
// viewer's.
#define QV_BENCH_DIR "bench"
#endif

namespace {

using namespace wholebench;

// Bounds one session at 120 s: the watchdog in RunViewer kills the viewer after it, and the replay
// server's Serve is given the same limit.
constexpr int kViewerTimeoutMs = 120000;

// Reads a whole file as bytes; a file that cannot be opened yields an empty string rather than an
// error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Takes the vector by value so sorting leaves the caller's samples in run order; an empty vector
// gives NaN, which the table prints as nan. Example: {3, 1, 2} gives 2, and {4, 1, 3, 2} gives (2
// + 3) / 2 = 2.5.
double Median(std::vector<double> values) {
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The digest is the CRC-32 of the bytes, then a dash, then the byte count. zlib's crc32 takes a
// uInt length, so the data is fed in pieces of at most 1 GiB (1u << 30) and the CRC is carried
// from piece to piece.
std::string Digest(const std::string& bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    for (std::size_t at = 0; at < bytes.size(); at += 1u << 30) {
        const std::size_t piece = std::min<std::size_t>(bytes.size() - at, 1u << 30);
        crc =
            crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + at), static_cast<uInt>(piece));
    }
    // 8 hex digits, a dash and at most 20 decimal digits fit in 32 bytes with the terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%08lx-%zu", crc, bytes.size());
    return text;
}

// ----- One viewer process -----

struct ViewerRun {
    // True only when the viewer exited with status 0; Session also clears it when the replay did
    // not complete.
    bool ok = false;
    // Filled from wait4 even when the run failed, but Run only keeps it for successful timed runs.
    double cpu = 0;  // user + system seconds
    std::string why;
};

// How every viewer of a benchmark run is started.
struct ViewerSetup {
    std::string qorview;                 // absolute: the viewer runs in dir
    std::vector<std::string> extraArgs;  // after the connection's own
    // The temporary directory made by Run: the child's working directory and the home of its
    // registries, runtime files and captured output.
    std::string dir;
    // Set only for the checking round; when empty, QORVIEW_DUMP_IMAGE is left out of the child's
    // environment.
    std::string dumpPath;
};

// Builds argv and the environment, forks, and in the child moves to dir, sends stdout and stderr
// to stderr.txt and stdin to /dev/null before execve. The parent blocks in wait4, which also
// returns the child's resource use, while a watchdog thread kills the child after
// kViewerTimeoutMs.
ViewerRun RunViewer(const ViewerSetup& setup, std::uint16_t port) {
    ViewerRun run;
    const std::string& dir = setup.dir;
    // argv[0] is the absolute viewer path, then the connection options, then extraArgs such as
    // -scaling.
    std::vector<std::string> args = {setup.qorview,        "-connect", "127.0.0.1", "-port",
                                     std::to_string(port), "-user",    "x#tester"};
    args.insert(args.end(), setup.extraArgs.begin(), setup.extraArgs.end());
    // The replay server's thread runs meanwhile, so the child allocates nothing between
    // fork and exec: its arguments and environment are made here.
    std::vector<std::string> env = {
        "QORVIEW_PRESENTER=headless", "QORVIEW_USER_REGISTRY=" + dir + "/user.reg",
        "QORVIEW_MACHINE_REGISTRY=" + dir + "/machine.reg", "XDG_RUNTIME_DIR=" + dir,
        "QORVIEW_DUMP_IMAGE=" + setup.dumpPath};
    // The dump variable must stay the last entry of the list above, since pop_back is what drops
    // it.
    if (setup.dumpPath.empty()) {
        env.pop_back();
    }
    // Copies the benchmark's own environment, taking as the name what comes before the first '=',
    // and skips every name already set in the list above.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string name(*e, std::strcspn(*e, "="));
        const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& v) {
            return v.compare(0, name.size() + 1, name + "=") == 0;
        });
        // Headless, whatever display the benchmark itself was started on.
        if (!replaced && name != "DISPLAY" && name != "WAYLAND_DISPLAY" &&
            name != "QT_QPA_PLATFORM") {
            env.push_back(*e);
        }
    }
    // The char pointers point into the strings' own buffers, so args and env must not change
    // between here and execve; both outlive the call.
    auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> p;
        for (std::string& s : strings) {
            p.push_back(s.data());
        }
        p.push_back(nullptr);
        return p;
    };
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);
    // Made before fork for the same reason as the arguments: the child only calls c_str() on it.
    const std::string errorPath = dir + "/stderr.txt";
    const pid_t pid = fork();
    if (pid < 0) {
        run.why = "fork failed";
        return run;
    }
    // The child leaves with _exit so that it does not run the parent's exit handlers or flush
    // stdio buffers inherited from the parent. Code 126 (chdir failed) and 127 (execve returned)
    // both reach the parent as a non-zero exit.
    if (pid == 0) {
        // The program's log, registry and runtime files stay in the run's directory.
        if (chdir(dir.c_str()) != 0) {
            _exit(126);
        }
        const int out = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // If stderr.txt cannot be created, the child keeps the benchmark's stdout and stderr.
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        // The viewer reads end-of-file from /dev/null instead of the benchmark's terminal.
        const int in = open("/dev/null", O_RDONLY);
        if (in >= 0) {
            dup2(in, 0);
        }
        execve(setup.qorview.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The watchdog polls every 100 ms, up to 1200 times. Setting reaped after wait4 returns lets
    // it exit within one poll; a viewer it kills ends on a signal, so WIFEXITED is false and the
    // run fails.
    std::atomic<bool> reaped{false};
    std::thread watchdog([&] {
        for (int waited = 0; waited < kViewerTimeoutMs && !reaped; waited += 100) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!reaped) {
            kill(pid, SIGKILL);
        }
    });
    int status = 0;
    rusage usage{};
    // Blocks until the child ends; usage then holds the resources that child used.
    const pid_t done = wait4(pid, &status, 0, &usage);
    reaped = true;
    watchdog.join();
    // Seconds and microseconds are summed apart, so an overflowing microsecond sum still comes out
    // right: 1 s 600000 µs user plus 0 s 500000 µs system gives 1 + 1100000 / 1e6 = 2.1 s.
    run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // The printed status is the raw wait status word, not the exit code that WEXITSTATUS decodes
    // from it.
    if (done != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        run.why = "qorview ended with status " + std::to_string(status) + ": " +
                  ReadFile(dir + "/stderr.txt");
        return run;
    }
    run.ok = true;
    return run;
}

// Serves the recording to one viewer run; the run's CPU, or why it failed.
ViewerRun Session(const ViewerSetup& setup, const Recording& recording) {
    std::remove(setup.dumpPath.c_str());
    ReplayServer server(recording);
    if (server.Port() == 0) {
        return ViewerRun{false, 0, "no port for the replay"};
    }
    ReplayResult served;
    // served is written by the serving thread and read only after the join, so no lock is needed.
    std::thread serving([&] { served = server.Serve(kViewerTimeoutMs); });
    ViewerRun run = RunViewer(setup, server.Port());
    // Called only once the viewer process has been reaped, and before the join.
    server.StopWaiting();
    serving.join();
    // A viewer that exits with status 0 still fails when the server did not deliver the whole
    // recording. A viewer that failed itself keeps its own reason.
    if (run.ok && !served.complete) {
        run.ok = false;
        run.why = "replay: " + served.error;
    }
    // Warnings are printed but do not fail the run.
    if (!served.warning.empty()) {
        std::fprintf(stderr, "warning: %s\n", served.warning.c_str());
    }
    return run;
}

// ----- The benchmark -----

struct Entry {
    std::string name;
    Recording recording;
    std::string stream;  // the server's bytes
    // Digest from real-sessions.txt; empty when the recording has none, and then its image is not
    // checked.
    std::string reference;
    // Result of the most recent floor walk; each timed round overwrites it.
    WalkResult walk;
    // One sample per successful timed round; libCpu, recvCpu and storeCpu get one per round from
    // MeasureFloor.
    std::vector<double> cpu;
    std::vector<double> libCpu;
    std::vector<double> storeCpu;
    std::vector<double> recvCpu;
    // Counted in the checking round only; failures counts every session, checking or timed, that
    // did not end well.
    int mismatches = 0;
    int failures = 0;
};

// A session that ends right after the handshake: the version string, then an RFB ServerInit. The
// ServerInit holds a big-endian width and height of 1 and a 16-byte pixel format (32 bpp, depth
// 24, little-endian, true colour, each maximum 255, shifts 16/8/0, 3 padding bytes). After that
// come a 4-byte big-endian name length and the name.
Recording OnePixelSession() {
    Recording r;
    r.blocks.push_back({kVersion, 0, "RFB 003.008\n"});
    std::string init = {0,  1,
                        0,  1,
                        32, 24,
                        0,  1,
                        0,  static_cast<char>(255),
                        0,  static_cast<char>(255),
                        0,  static_cast<char>(255),
                        16, 8,
                        0,  0,
                        0,  0};
    const std::string name = "one pixel";
    // Only the lowest length byte is set, which holds names under 256 bytes; "one pixel" is 9.
    init += std::string{0, 0, 0, static_cast<char>(name.size())} + name;
    r.blocks.push_back({kServer, 0, init});
    return r;
}

// Each line gives a name and a digest separated by whitespace. Blank lines, lines starting with
// '#' and lines with fewer than two fields are skipped, and a later duplicate name replaces an
// earlier one. A missing file gives an empty map, and every entry then shows "no reference".
std::map<std::string, std::string> ReadReferences(const std::string& path) {
    std::map<std::string, std::string> refs;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, digest;
        if (line.empty() || line[0] == '#' || !(fields >> name >> digest)) {
            continue;
        }
        refs[name] = digest;
    }
    return refs;
}

// Takes one floor sample of each kind. The lib time is this thread's CPU time around
// WalkAndDecode, and the pixel layout comes from both directions of the recording.
void MeasureFloor(Entry& e) {
    const PixelLayout layout = LayoutOf(e.stream, e.recording.ClientStream());
    const double start = ThreadCpuSeconds();
    e.walk = WalkAndDecode(e.stream, layout);
    e.libCpu.push_back(ThreadCpuSeconds() - start);
    e.recvCpu.push_back(MeasureRecv(e.stream));
    e.storeCpu.push_back(MeasureStore(e.walk));
}

// net = process minus the one-pixel median. Example: process 2.5, one-pixel 0.3, lib 1.2 and recv
// 0.1 give net 2.2, floor 1.3 and net/floor 1.69. An entry without samples prints nan.
void PrintTable(const std::vector<Entry>& entries, const Entry& onePixel) {
    const double base = Median(onePixel.cpu);
    std::printf("\n%-12s %10s %9s %9s %9s %9s %9s %9s %9s %11s  %s\n", "recording", "bytes",
                "process", "net", "floor", "lib", "recv", "net/floor", "store", "net/(f+s)",
                "image");
    std::printf("%-12s %10zu %9.3f %9s %9s %9s %9s %9s %9s %11s  %s\n", "one-pixel",
                onePixel.stream.size(), base, "-", "-", "-", "-", "-", "-", "-",
                onePixel.failures == 0 ? "ok" : "FAILED");
    for (const Entry& e : entries) {
        const double process = Median(e.cpu);
        const double lib = Median(e.libCpu);
        const double recv = Median(e.recvCpu);
        const double floor = lib + recv;
        // A failed session outranks a missing reference, which outranks a mismatch.
        const std::string image = e.failures > 0        ? "FAILED"
                                  : e.reference.empty() ? "no reference"
                                  : e.mismatches > 0    ? "MISMATCH"
                                                        : "ok";
        const double store = Median(e.storeCpu);
        std::printf("%-12s %10zu %9.3f %9.3f %9.3f %9.3f %9.3f %9.2f %9.3f %11.2f  %s\n",
                    e.name.c_str(), e.stream.size(), process, process - base, floor, lib, recv,
                    (process - base) / floor, store, (process - base) / (floor + store),
                    image.c_str());
    }
    std::printf(
        "\nCPU seconds (user + system), median of the runs; net = process - one-pixel;\n"
        "floor = lib (inflate / JPEG decode of the same bytes) + recv of the stream;\n"
        "store = making the image and writing every rectangle's area into it once (not in\n"
        "the floor).\n");
}

// Loads the recordings in the order of Families(), keeping only the names given in only (matched
// exactly) when it is non-empty. A recording that cannot be read is skipped with a message. Names
// in only that are no family are ignored.
int Run(ViewerSetup setup, const std::string& data, int runs,
        const std::vector<std::string>& only) {
    const std::map<std::string, std::string> refs = ReadReferences(data + "/real-sessions.txt");
    std::vector<Entry> entries;
    for (const Family& f : Families()) {
        if (!only.empty() && std::find(only.begin(), only.end(), f.name) == only.end()) {
            continue;
        }
        Entry e;
        e.name = f.name;
        e.recording = ReadRecording(data + "/real-" + e.name + ".rec.gz");
        if (!e.recording.error.empty()) {
            std::fprintf(stderr, "%s: %s (skipped)\n", e.name.c_str(), e.recording.error.c_str());
            continue;
        }
        e.stream = e.recording.ServerStream();
        const auto ref = refs.find(e.name);
        e.reference = ref == refs.end() ? "" : ref->second;
        entries.push_back(std::move(e));
    }
    if (entries.empty()) {
        std::fprintf(stderr, "no recordings in %s\n", data.c_str());
        return 1;
    }
    // Kept outside entries: it has no reference and no floor, and it gets its own row in the
    // table.
    Entry onePixel;
    onePixel.name = "one-pixel";
    onePixel.recording = OnePixelSession();
    onePixel.stream = onePixel.recording.ServerStream();

    // mkdtemp replaces the XXXXXX in the array itself, which then holds the new directory's path.
    char dirTemplate[] = "/tmp/qorview-wholebench-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = dirTemplate;
    const std::string dump = dir + "/final.ppm";
    setup.dir = dir;
    bool allWell = true;
    // Rounds over every recording rather than runs of one, so that a slow spell of the
    // machine spreads over all of them. Round 0 checks the final images and is not timed:
    // writing the image out is the benchmark's work, not the viewer's.
    for (int round = 0; round <= runs; ++round) {
        const bool checking = round == 0;
        setup.dumpPath = checking ? dump : "";
        // The one-pixel session goes first in each round, so the baseline is sampled under the
        // same conditions as the recordings.
        std::vector<Entry*> order = {&onePixel};
        for (Entry& e : entries) {
            order.push_back(&e);
        }
        for (Entry* e : order) {
            std::fprintf(stderr, "%s %d/%d: %s\n", checking ? "check" : "round", round, runs,
                         e->name.c_str());
            ViewerRun run = Session(setup, e->recording);
            // A failed session adds no sample, so that recording's medians cover fewer runs.
            if (!run.ok) {
                ++e->failures;
                allWell = false;
                std::fprintf(stderr, "  failed: %s\n", run.why.c_str());
                continue;
            }
            // The floor is measured in the same rounds, just after each viewer run, so its samples
            // share the machine's slow spells too.
            if (!checking) {
                e->cpu.push_back(run.cpu);
                if (e != &onePixel) {
                    MeasureFloor(*e);
                    if (!e->walk.ok) {
                        std::fprintf(stderr, "  the floor's walk stopped: %s\n",
                                     e->walk.error.c_str());
                        allWell = false;
                    }
                }
            } else if (e != &onePixel) {
                const std::string got = Digest(ReadFile(dump));
                if (!e->reference.empty() && got != e->reference) {
                    ++e->mismatches;
                    allWell = false;
                    std::fprintf(stderr, "  final image %s, reference %s\n", got.c_str(),
                                 e->reference.c_str());
                }
            }
        }
    }
    std::remove(dump.c_str());
    PrintTable(entries, onePixel);
    // Only the files the viewer is known to leave are removed; if it left others, rmdir fails and
    // the directory stays.
    for (const char* leftover : {"/user.reg", "/machine.reg", "/stderr.txt", "/qorview.log"}) {
        std::remove((dir + leftover).c_str());
    }
    rmdir(dir.c_str());
    // Non-zero when any session failed, any image mismatched or any floor walk stopped.
    return allWell ? 0 : 1;
}

// ----- Helpers for the recording script -----

struct Image {
    int width = 0, height = 0;
    // Rows from top to bottom, 3 bytes per pixel.
    std::string pixels;  // RGB
};

// Accepts only binary P6 with a maximum of 255 and a header without comments. %n records where the
// maximum value ends, and exactly one whitespace byte follows it. Example: "P6 2 1 255\n" gives
// consumed 10, so the 6 pixel bytes start at offset 11; bytes after them are ignored.
bool ReadPpm(const std::string& path, Image& image) {
    const std::string all = ReadFile(path);
    int maxValue = 0;
    int consumed = 0;
    if (std::sscanf(all.c_str(), "P6 %d %d %d%n", &image.width, &image.height, &maxValue,
                    &consumed) != 3 ||
        maxValue != 255 || image.width <= 0 || image.height <= 0) {
        return false;
    }
    const std::size_t size = std::size_t(image.width) * std::size_t(image.height) * 3;
    // Rejects a file too short to hold every pixel.
    if (all.size() < static_cast<std::size_t>(consumed) + 1 + size) {
        return false;
    }
    image.pixels = all.substr(static_cast<std::size_t>(consumed) + 1, size);
    return true;
}

// Compares the two images channel byte by channel byte. It returns 2 when either image cannot be
// read, and 1 when the sizes differ or samples differ beyond the tolerance. A tolerance of 0
// demands equality. Example: 2 of 12 samples differing by 3 give a mean of 6 / 12 = 0.5, which
// passes with --mean-tolerance 0.5.
int Compare(const std::string& a, const std::string& b, double meanTolerance) {
    Image x, y;
    if (!ReadPpm(a, x) || !ReadPpm(b, y)) {
        std::fprintf(stderr, "cannot read both images\n");
        return 2;
    }
    if (x.width != y.width || x.height != y.height) {
        std::printf("sizes differ: %dx%d and %dx%d\n", x.width, x.height, y.width, y.height);
        return 1;
    }
    std::size_t differing = 0;
    int worst = 0;
    double sum = 0;
    for (std::size_t i = 0; i < x.pixels.size(); ++i) {
        const int d = std::abs(static_cast<unsigned char>(x.pixels[i]) -
                               static_cast<unsigned char>(y.pixels[i]));
        differing += d != 0;
        worst = std::max(worst, d);
        sum += d;
    }
    const double mean = sum / static_cast<double>(x.pixels.size());
    std::printf("%zu of %zu samples differ, largest difference %d, mean %.4f\n", differing,
                x.pixels.size(), worst, mean);
    return differing == 0 || (meanTolerance > 0 && mean <= meanTolerance) ? 0 : 1;
}

// Even a truncated recording is walked; the result is 1 only when the walk stopped early.
int Check(const std::string& path) {
    const Recording r = ReadRecording(path);
    if (!r.error.empty()) {
        std::fprintf(stderr, "%s\n", r.error.c_str());
        return 1;
    }
    const std::string stream = r.ServerStream();
    const WalkResult w = WalkAndDecode(stream, LayoutOf(stream, r.ClientStream()));
    std::printf(
        "%s: %zu blocks%s, %zu server bytes, %llu updates, %llu rectangles, "
        "%llu zlib bytes -> %llu, %llu JPEG bytes (%llu pixels), %llu raw pixel bytes%s%s\n",
        path.c_str(), r.blocks.size(), r.truncated ? " (truncated)" : "", stream.size(),
        static_cast<unsigned long long>(w.updates), static_cast<unsigned long long>(w.rects),
        static_cast<unsigned long long>(w.zlibBytes),
        static_cast<unsigned long long>(w.inflatedBytes),
        static_cast<unsigned long long>(w.jpegBytes), static_cast<unsigned long long>(w.jpegPixels),
        static_cast<unsigned long long>(w.rawPixelBytes),
        w.ok ? "" : "; stopped: ", w.error.c_str());
    return w.ok ? 0 : 1;
}

// Empty items are dropped without trimming spaces: "a,,b" gives "a" and "b".
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (!item.empty()) {
            items.push_back(item);
        }
    }
    return items;
}

// Returns 2, the same code Compare uses for unreadable images.
int Usage() {
    std::fprintf(stderr,
                 "usage: qorview-wholebench run --qorview BIN [--data DIR] [--runs N] "
                 "[--only f1,f2] [--scaling PERCENT]\n"
                 "       qorview-wholebench digest IMAGE.ppm\n"
                 "       qorview-wholebench compare A.ppm B.ppm [--mean-tolerance T]\n"
                 "       qorview-wholebench check FILE.rec.gz\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return Usage();
    }
    const std::string command = argv[1];
    if (command == "digest" && argc == 3) {
        std::printf("%s\n", Digest(ReadFile(argv[2])).c_str());
        return 0;
    }
    // The tolerance is read only when there are exactly six arguments with the flag fourth; any
    // other extra arguments leave it at 0. atof turns a non-number into 0.
    if (command == "compare" && argc >= 4) {
        const double tolerance =
            argc == 6 && std::strcmp(argv[4], "--mean-tolerance") == 0 ? std::atof(argv[5]) : 0.0;
        return Compare(argv[2], argv[3], tolerance);
    }
    if (command == "check" && argc == 3) {
        return Check(argv[2]);
    }
    if (command != "run") {
        return Usage();
    }
    std::string qorview;
    ViewerSetup setup;
    std::string data = std::string(QV_BENCH_DIR) + "/data";
    int runs = 5;
    std::vector<std::string> only;
    // Options are read as key/value pairs; a last key without a value is ignored, and an unknown
    // key prints the usage.
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--qorview") {
            qorview = argv[i + 1];
        } else if (key == "--data") {
            data = argv[i + 1];
        } else if (key == "--runs") {
            // --runs is at least 1, so a value atoi cannot read gives 1.
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (key == "--scaling") {
            setup.extraArgs = {"-scaling", argv[i + 1]};
        } else if (key == "--only") {
            only = SplitList(argv[i + 1]);
        } else {
            return Usage();
        }
    }
#ifdef QORVIEW_BIN
    // A build-time default, used only when --qorview was not given.
    if (qorview.empty()) {
        qorview = QORVIEW_BIN;
    }
#endif
    // The path must be made absolute here because the child changes into the temporary directory
    // before execve, where a relative path would no longer resolve. A file that does not exist
    // gives null and the usage message.
    char* absolute = qorview.empty() ? nullptr : realpath(qorview.c_str(), nullptr);
    if (absolute == nullptr) {
        return Usage();
    }
    // The viewer runs in a directory of its own.
    setup.qorview = absolute;
    // realpath with a null buffer allocates its result, which is freed once copied into the
    // string.
    std::free(absolute);
    return Run(setup, data, runs, only);
}
