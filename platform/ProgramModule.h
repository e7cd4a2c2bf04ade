// Parts of the program that only some runs need (the Qt presenter, the PAC engine) are
// built as modules that sit beside the executable and are loaded on first use, so that a
// run which never needs them does not pay for mapping and relocating their libraries.
//
// Threads: LoadProgramModule may be called from any thread; each module is opened once
// for the whole process (later calls return the same handle or the same error) and is
// never unloaded.
#pragma once

#include <string>

namespace platform {

// The module file `fileName` from the executable's own directory, opened with every
// symbol bound at once, or null with `error` telling why (the path and the loader's
// reason).
void* LoadProgramModule(const char* fileName, std::string& error);

// The address of `symbol` in a module LoadProgramModule opened, or null with `error` set.
void* FindModuleSymbol(void* module, const char* symbol, std::string& error);

// The entry `symbol` of the module `fileName`, or null after one line on standard error
// ("<program>: the <feature> is not available: <why>"), so that the caller can carry on
// as if the feature were not there.
void* LoadModuleEntry(const char* fileName, const char* symbol, const char* feature);

// The path of `fileName` in the executable's own directory (modules, helper programs).
std::string ProgramFile(const char* fileName);

// The line on standard error for a feature that cannot be used:
// "<program>: the <feature> is not available: <why>".
void ReportMissingFeature(const char* feature, const std::string& why);

}  // namespace platform
