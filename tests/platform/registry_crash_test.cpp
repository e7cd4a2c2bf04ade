// The user hive under processes that die while writing it and processes that write it at
// the same time: after each SIGKILL the file reads whole and holds the value from before
// or the one being written, and no leftover of the dead writer gets in the next one's way;
// two writers lose nothing of each other's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Registry.h"
#include "platform/RegistryFormat.h"
#include "tests/support/TempDir.h"

namespace qvtest {
namespace {

using platform::Hive;
namespace reg = platform::registry;

constexpr int kFillers = 100;

// The key the writers write, and the text of counter value n: long enough that a kill
// often lands while the file is being written, and made so that a torn value shows.
constexpr char kCrashKey[] = "Software\\Varlo\\Tessaron\\CrashTest";

std::string CounterText(std::uint64_t n) {
    const std::string number = std::to_string(n);
    std::string text = number + ":";
    while (text.size() < 4096) {
        text += number + ",";
    }
    return text + "end";
}

// A writer process, a fork of this one (no other thread of the test holds a lock the
// child needs), telling on a pipe what it has done: forking is far cheaper than starting
// a program hundreds of times.
struct Writer {
    pid_t pid = -1;
    int out = -1;
    std::string got;
};

Writer StartWriter(const std::function<int(int told)>& body) {
    int fds[2];
    Writer w;
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return w;
    }
    w.pid = ::fork();
    if (w.pid == 0) {
        ::close(fds[0]);
        ::_exit(body(fds[1]));
    }
    ::close(fds[1]);
    w.out = fds[0];
    return w;
}

// Forever: Counter goes from what it holds to the next number, one write each, and each
// number written is then told as a line.
int CountForever(int told) {
    std::string text;
    std::uint64_t n = 0;
    if (platform::RegQueryString(Hive::CurrentUser, kCrashKey, "Counter", text)) {
        n = std::strtoull(text.c_str(), nullptr, 10);
    }
    for (;;) {
        ++n;
        if (!platform::RegSetString(Hive::CurrentUser, kCrashKey, "Counter", CounterText(n))) {
            return 3;
        }
        const std::string line = std::to_string(n) + "\n";
        if (::write(told, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            return 5;
        }
    }
}

// Rounds of: the DWORD value `tag` set to the round, "Shared" to "tag:round", and `tag`
// read back, which must still hold the round (4 when it does not).
int Race(const std::string& tag, int rounds) {
    for (int i = 1; i <= rounds; ++i) {
        const auto round = static_cast<std::uint32_t>(i);
        if (!platform::RegSetDword(Hive::CurrentUser, kCrashKey, tag, round) ||
            !platform::RegSetString(Hive::CurrentUser, kCrashKey, "Shared",
                                    tag + ":" + std::to_string(i))) {
            return 3;
        }
        std::uint32_t back = 0;
        if (!platform::RegQueryDword(Hive::CurrentUser, kCrashKey, tag, back) || back != round) {
            return 4;
        }
    }
    return 0;
}

// Reads what the writer has told until a whole line is there (false after timeoutMs) or,
// with untilEnd, until its output ends.
bool ReadOutput(Writer& w, int timeoutMs, bool untilEnd = false) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (untilEnd || w.got.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd p{w.out, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char buf[4096];
        const ssize_t n = ::read(w.out, buf, sizeof buf);
        if (n <= 0) {
            return untilEnd && n == 0;
        }
        w.got.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// The writer's exit status (waited for).
int Reap(const Writer& w) {
    int status = 0;
    ::waitpid(w.pid, &status, 0);
    return status;
}

// The last number the writer told in a whole line; `before` when it told none.
std::uint64_t LastTold(const std::string& got, std::uint64_t before) {
    const std::size_t end = got.rfind('\n');
    if (end == std::string::npos) {
        return before;
    }
    const std::size_t start = got.rfind('\n', end - 1);
    return std::stoull(got.substr(start == std::string::npos || end == 0 ? 0 : start + 1));
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class RegistryCrashTest : public testing::Test {
protected:
    RegistryCrashTest() : user_("QORVIEW_USER_REGISTRY", dir_.File("user.reg")) {}

    // A kill loses the process, not the page cache: memory-backed files show the same and
    // keep the hundreds of synced writes quick.
    static std::string FastTemp() {
        return ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (getenv("TMPDIR") ?: "/tmp");
    }

    // Checks that the hive parses without a line it cannot read, holds every filler, and
    // that Counter is whole; returns Counter's number (0 when it has none).
    std::uint64_t CheckHive() {
        reg::Document doc;
        reg::Parse(ReadAll(dir_.File("user.reg")), "user.reg", doc);
        for (const reg::Key& key : doc.keys) {
            for (const reg::Item& item : key.items) {
                EXPECT_TRUE(item.IsValue()) << "unreadable line: " << item.text;
            }
        }
        reg::Key* key = reg::FindKey(doc, kCrashKey);
        if (key == nullptr) {
            ADD_FAILURE() << "the key is gone";
            return 0;
        }
        for (int i = 0; i < kFillers; ++i) {
            reg::Item* filler = reg::FindValue(*key, "Filler" + std::to_string(i));
            EXPECT_TRUE(filler != nullptr && filler->kind == reg::Kind::Dword &&
                        filler->dword == static_cast<std::uint32_t>(i))
                << "Filler" << i;
        }
        reg::Item* counter = reg::FindValue(*key, "Counter");
        if (counter == nullptr) {
            ADD_FAILURE() << "Counter is gone";
            return 0;
        }
        const std::uint64_t n = std::stoull(counter->text);
        EXPECT_EQ(counter->text, CounterText(n)) << "a torn value";
        return n;
    }

    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_.Path())) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    ScopedEnv tmp_{"TMPDIR", FastTemp()};
    TempDir dir_;
    ScopedEnv user_;
};

TEST_F(RegistryCrashTest, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewValue) {
    for (int i = 0; i < kFillers; ++i) {
        ASSERT_TRUE(platform::RegSetDword(Hive::CurrentUser, kCrashKey,
                                          "Filler" + std::to_string(i),
                                          static_cast<std::uint32_t>(i)));
    }
    ASSERT_TRUE(platform::RegSetString(Hive::CurrentUser, kCrashKey, "Counter", CounterText(0)));

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    constexpr int kKills = 300;
    std::uint64_t value = 0;
    int midWrite = 0, committedUntold = 0;
    for (int k = 0; k < kKills && !HasFailure(); ++k) {
        Writer w = StartWriter(CountForever);
        ASSERT_GT(w.pid, 0);
        // Mostly once it writes (at a random point of a write), now and then while it
        // starts; a writer that never writes is blocked by what an earlier one left.
        if (k % 10 != 0) {
            ASSERT_TRUE(ReadOutput(w, 10000)) << "kill " << k << ": the writer never wrote";
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<int>(0, 4000)(random)));
        } else {
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
        }
        ::kill(w.pid, SIGKILL);
        const int status = Reap(w);
        ASSERT_TRUE(WIFSIGNALED(status)) << "kill " << k << ": the writer ended by itself";
        ReadOutput(w, 5000, true);  // what it told before it died
        ::close(w.out);
        const std::uint64_t told = LastTold(w.got, value);
        const std::uint64_t now = CheckHive();
        EXPECT_TRUE(now == told || now == told + 1)
            << "kill " << k << ": holds " << now << ", told " << told;
        midWrite += told > value;
        committedUntold += now == told + 1;
        value = now;
    }
    RecordProperty("kills_after_a_write", midWrite);
    RecordProperty("kills_after_an_untold_commit", committedUntold);
    EXPECT_GE(midWrite, kKills / 2);

    // The next writer goes on from there, and nothing of the dead ones stays behind.
    ASSERT_TRUE(
        platform::RegSetString(Hive::CurrentUser, kCrashKey, "Counter", CounterText(value + 1)));
    EXPECT_EQ(CheckHive(), value + 1);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"user.reg", "user.reg.lock"}));
}

TEST_F(RegistryCrashTest, TwoWritersAtOnceLoseNeitherTheirOwnNorTheSharedValue) {
    constexpr int kRounds = 150;
    Writer a = StartWriter([](int) { return Race("A", kRounds); });
    Writer b = StartWriter([](int) { return Race("B", kRounds); });
    ASSERT_GT(a.pid, 0);
    ASSERT_GT(b.pid, 0);
    for (Writer* w : {&a, &b}) {
        ::close(w->out);
        const int status = Reap(*w);
        ASSERT_TRUE(WIFEXITED(status));
        // 4: a value the writer had just written was gone when it read it back.
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    std::uint32_t va = 0, vb = 0;
    ASSERT_TRUE(platform::RegQueryDword(Hive::CurrentUser, kCrashKey, "A", va));
    ASSERT_TRUE(platform::RegQueryDword(Hive::CurrentUser, kCrashKey, "B", vb));
    EXPECT_EQ(va, static_cast<std::uint32_t>(kRounds));
    EXPECT_EQ(vb, static_cast<std::uint32_t>(kRounds));
    std::string shared;
    ASSERT_TRUE(platform::RegQueryString(Hive::CurrentUser, kCrashKey, "Shared", shared));
    const std::string last = ":" + std::to_string(kRounds);
    EXPECT_TRUE(shared == "A" + last || shared == "B" + last) << shared;
    EXPECT_EQ(Entries(), (std::vector<std::string>{"user.reg", "user.reg.lock"}));
}

}  // namespace
}  // namespace qvtest
