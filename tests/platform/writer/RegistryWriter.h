// What the registry's crash tests and their writer process (RegistryWriter.cpp) agree on:
// the key they write and the text of counter value n, long enough that a kill often lands
// while the hive's file is being written, and made so that a torn value shows.
#pragma once

#include <cstdint>
#include <string>

namespace qvtest {

constexpr char kCrashKey[] = "Software\\Varlo\\Tessaron\\CrashTest";

inline std::string CounterText(std::uint64_t n) {
    const std::string number = std::to_string(n);
    std::string text = number + ":";
    while (text.size() < 4096) {
        text += number + ",";
    }
    return text + "end";
}

}  // namespace qvtest
