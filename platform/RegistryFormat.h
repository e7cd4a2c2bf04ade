// Internal to the platform layer: the registry file's text form. A hive file is read
// into a Document (sections of keys, each with its values, and every line we cannot
// read kept verbatim) and written back from one, so that rewriting a file never loses
// what an administrator put there.
//
// Threads: functions on values the caller owns; no locks. Parse reports skipped lines
// on the debugger output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {
namespace registry {

// One line of a key's section. Values of a type we do not handle (hex(7):... and the
// like) and lines we cannot parse are kept verbatim so that rewriting the file never
// loses what an administrator put there.
enum class Kind { String, Dword, Binary, OtherValue, Verbatim };

struct Item {
    Kind kind = Kind::Verbatim;
    std::string name;  // value name as first spelled; "" is the default value
    std::string text;  // String: the data; OtherValue and Verbatim: the whole line
    std::uint32_t dword = 0;
    std::vector<std::uint8_t> bytes;

    bool IsValue() const { return kind != Kind::Verbatim; }
};

struct Key {
    std::string path;  // normalised, as first spelled
    std::vector<Item> items;
};

struct Document {
    std::vector<std::string> preamble;  // verbatim lines before the first section
    std::vector<Key> keys;
};

// Drops empty components ("\A\\B\" is "A\B"). A path that cannot be written as a
// section header is refused.
bool NormalizePath(const std::string& in, std::string& out);
// True when `path` is `key` itself or lies below it.
bool IsSameOrBelow(const std::string& path, const std::string& key);
// Key paths and value names compare without letter case; nullptr when missing.
Item* FindValue(Key& key, const std::string& name);
Key* FindKey(Document& doc, const std::string& path);
// Whether the key or any key below it has a section.
bool KeyExistsIn(const Document& doc, const std::string& path);

// Reads a hive file's content (file names it in reports) into doc.
void Parse(const std::string& content, const std::string& file, Document& doc);
std::string Serialize(const Document& doc);

}  // namespace registry
}  // namespace platform
