#include "viewer/BellSound.h"

#include <string>

#include "platform/Registry.h"

namespace viewer {
namespace {

constexpr const char* kSchemeKey = "AppEvents\\Schemes\\Apps\\Pelmar";
constexpr const char* kEventName = "PelmarBell";
constexpr const char* kLabel = "Bell";
constexpr const char* kSound = "ding.wav";

constexpr platform::Hive kUser = platform::Hive::CurrentUser;

// Creates (or opens) the key and sets its default value; false when the key cannot be had.
bool SetKeyText(const std::string& key, const char* text) {
    if (!platform::RegCreateKey(kUser, key)) {
        return false;
    }
    platform::RegSetString(kUser, key, "", text);
    return true;
}

// Only a key that does not exist yet gets the sound, so a user's own choice stays.
void SetSoundIfNew(const std::string& key) {
    if (!platform::RegKeyExists(kUser, key)) {
        SetKeyText(key, kSound);
    }
}

}  // namespace

void RegisterBellSound() {
    if (!SetKeyText(std::string("AppEvents\\EventLabels\\") + kEventName, kLabel)) {
        return;
    }
    if (!platform::RegCreateKey(kUser, kSchemeKey)) {
        return;
    }
    const std::string event = std::string(kSchemeKey) + "\\" + kEventName;
    SetKeyText(event, kLabel);
    SetSoundIfNew(event + "\\.current");
    SetSoundIfNew(event + "\\.default");
}

}  // namespace viewer
