// The registry, kept in two text files in the exported-registry form:
//   HKEY_CURRENT_USER  = $QORVIEW_USER_REGISTRY, else $XDG_CONFIG_HOME/qorview/user.reg
//                        (~/.config/qorview/user.reg)
//   HKEY_LOCAL_MACHINE = $QORVIEW_MACHINE_REGISTRY, else /etc/qorview/machine.reg
// A section per key path ("[Software\Varlo\Tessaron]"), values "Name"="text",
// "Name"=dword:0000000a, "Name"=hex:01,02,ff and @="text" for the default value.
// A missing file is an empty hive; malformed lines are skipped (and reported on the
// debugger output). Writes are atomic (temporary file, rename) and serialised between
// processes with a lock file. Key paths and value names compare without letter case.
// Thread-safe: every call reads the file afresh under the hive's lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class Hive { CurrentUser, LocalMachine };

// The file that holds a hive.
std::string RegistryFilePath(Hive hive);

bool RegKeyExists(Hive hive, const std::string& keyPath);

// Text values. Returns false when the key or value is missing or is not text.
bool RegQueryString(Hive hive, const std::string& keyPath, const std::string& name,
                    std::string& value);
// Creates the key when missing. An empty name is the key's default value.
bool RegSetString(Hive hive, const std::string& keyPath, const std::string& name,
                  const std::string& value);

bool RegQueryDword(Hive hive, const std::string& keyPath, const std::string& name,
                   std::uint32_t& value);
bool RegSetDword(Hive hive, const std::string& keyPath, const std::string& name,
                 std::uint32_t value);

bool RegQueryBinary(Hive hive, const std::string& keyPath, const std::string& name,
                    std::vector<std::uint8_t>& value);
bool RegSetBinary(Hive hive, const std::string& keyPath, const std::string& name,
                  const std::vector<std::uint8_t>& value);

bool RegDeleteValue(Hive hive, const std::string& keyPath, const std::string& name);

// Deletes the key with every subkey and value. False when it did not exist or the
// file could not be written.
bool RegDeleteKey(Hive hive, const std::string& keyPath);

// Creates an empty key (and its parents); true when it exists afterwards.
bool RegCreateKey(Hive hive, const std::string& keyPath);

}  // namespace platform
