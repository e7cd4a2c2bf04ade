// LeakSanitizer (sanitizer builds): what Qt's own libraries keep until the process ends,
// the D-Bus connection Qt opens for the desktop's services. Nothing of ours is listed.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}
