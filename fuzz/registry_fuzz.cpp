// Arbitrary text as a registry hive file: read into a document and written back, as
// every change to a setting does. No input may crash, and rewriting must be stable: a
// file the program wrote reads back to the same document, so writing it again changes
// nothing and no value an administrator put there is lost on the next write.
//
// Input: the file's bytes.
#include <cstdint>
#include <string>

#include "fuzz/FuzzEnv.h"
#include "platform/RegistryFormat.h"

using qvfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace platform::registry;
    const std::string content(reinterpret_cast<const char*>(data), size);
    Document first;
    Parse(content, "fuzz.reg", first);
    const std::string written = Serialize(first);

    Document second;
    Parse(written, "fuzz.reg", second);
    Check(Serialize(second) == written);

    // Every value read from the input is still there, with its data, after one rewrite.
    for (Key& key : first.keys) {
        Key* again = FindKey(second, key.path);
        Check(again != nullptr);
        for (const Item& item : key.items) {
            if (!item.IsValue()) {
                continue;
            }
            const Item* value = FindValue(*again, item.name);
            Check(value != nullptr && value->kind == item.kind && value->text == item.text &&
                  value->dword == item.dword && value->bytes == item.bytes);
        }
    }
    return 0;
}
