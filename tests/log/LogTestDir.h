// A fixture for the log tests: a fresh temporary directory that is also the working
// directory while a test runs (both loggers look for "Share.ini" there), restored
// and removed afterwards.
#pragma once


#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Time.h"

class LogTestDir : public ::testing::Test {
protected:
    void SetUp() override {
        oldCwd_ = platform::CurrentDirectory();
        ASSERT_FALSE(oldCwd_.empty());
        char tmpl[] = "/tmp/qv_log_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_EQ(::chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        ASSERT_EQ(::chdir(oldCwd_.c_str()), 0);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Writes Share.ini and moves its modification time forward, so a running logger
    // sees a change even within the file system's time resolution.
    void WriteIni(const std::string& text) {
        {
            std::ofstream out(Path("Share.ini"), std::ios::binary | std::ios::trunc);
            out << text;
        }
        SetMtime("Share.ini", std::time(nullptr) + (++iniBump_));
    }

    void SetMtime(const std::string& name, std::time_t when) {
        struct timeval tv[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::utimes(Path(name).c_str(), tv), 0);
    }

    std::string Read(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    bool Exists(const std::string& name) const {
        struct stat st {};
        return ::stat(Path(name).c_str(), &st) == 0;
    }

    // Lines without their line feeds.
    std::vector<std::string> Lines(const std::string& name) const {
        std::vector<std::string> lines;
        std::string text = Read(name);
        std::string::size_type start = 0;
        while (start < text.size()) {
            std::string::size_type nl = text.find('\n', start);
            if (nl == std::string::npos) {
                lines.push_back(text.substr(start));
                break;
            }
            lines.push_back(text.substr(start, nl - start));
            start = nl + 1;
        }
        return lines;
    }

    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(dir_.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") {
                    names.push_back(n);
                }
            }
            ::closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir_;
    std::string oldCwd_;
    int iniBump_ = 0;
};
