// Reading profile (INI) files the usual way: sections and keys compared without
// letter case, values trimmed, the caller's default when the file, section or key is
// missing. Every call reads the file afresh, so edits are seen at once.
#pragma once

#include <string>

namespace platform {

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, const std::string& iniPath);

// Reads the value as an optional sign and decimal digits (text after the digits is
// ignored); the default when the key is missing or holds no number.
int GetPrivateProfileInt(const std::string& section, const std::string& key, int defaultValue,
                         const std::string& iniPath);

}  // namespace platform
