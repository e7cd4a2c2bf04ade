// Scoped helpers that keep tests off the user's files: a temporary directory removed with
// everything in it, an environment variable set for a scope, a working directory changed
// for a scope, and `IsolatedTestEnv`, which combines them so the registry files and the
// working directory of a test live in a fresh directory.
//
// Threads: use them on the test's own thread. The environment and the working directory are
// process-wide, so change them while no other thread of the test reads them.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace qvtest {

class TempDir {
public:
    TempDir() {
        const char* base = ::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/qorview-test-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed for " + pattern);
        }
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // A path inside the directory (the file is not created).
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets (or, with no value, unsets) a variable and restores its earlier state on exit.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = ::getenv(name_.c_str())) {
            old_ = old;
        }
        Apply(value);
    }
    ~ScopedEnv() { Apply(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Apply(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

    std::string name_;
    std::optional<std::string> old_;
};

class ScopedChdir {
public:
    explicit ScopedChdir(const std::string& dir) {
        char buf[PATH_MAX];
        if (::getcwd(buf, sizeof buf) == nullptr) {
            throw std::runtime_error("getcwd failed");
        }
        old_ = buf;
        if (::chdir(dir.c_str()) != 0) {
            throw std::runtime_error("chdir failed: " + dir);
        }
    }
    ~ScopedChdir() {
        if (::chdir(old_.c_str()) != 0) {
            // Nothing sensible to do in a destructor; later tests use absolute paths.
        }
    }
    ScopedChdir(const ScopedChdir&) = delete;
    ScopedChdir& operator=(const ScopedChdir&) = delete;

private:
    std::string old_;
};

// A fresh directory as the working directory, with both registry hives as files in it.
// Declare it first in a test (or fixture) so it outlives everything that uses it.
class IsolatedTestEnv {
public:
    IsolatedTestEnv()
        : userRegistry_("QORVIEW_USER_REGISTRY", dir_.File("user.reg")),
          machineRegistry_("QORVIEW_MACHINE_REGISTRY", dir_.File("machine.reg")),
          cwd_(dir_.Path()) {}

    const TempDir& Dir() const { return dir_; }
    std::string File(const std::string& name) const { return dir_.File(name); }

private:
    TempDir dir_;
    ScopedEnv userRegistry_;
    ScopedEnv machineRegistry_;
    ScopedChdir cwd_;
};

}  // namespace qvtest
