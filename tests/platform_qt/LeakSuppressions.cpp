// LeakSanitizer (sanitizer builds): what Qt's own libraries keep until the process ends:
// the D-Bus connection Qt opens for the desktop's services, and the thread records Qt
// makes for threads it did not start (a test's thread calling into Qt's). Nothing of
// ours is listed.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libQt6Core.so\n";
}
