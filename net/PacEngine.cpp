// The PAC engine: runs a proxy auto-configuration script's text in the embedded
// JavaScript engine. It runs in the program qorview-pac (net/PacProgram.cpp), a process
// the viewer starts for each evaluation, so that what no limit below can stop costs only
// that process; the PAC fuzz target links it in.
//
// A PAC script is code from the network, so it runs fenced in: no host functions
// beyond the helper text (which is plain JavaScript), no JIT compilers,
// WebAssembly or binary buffers, a GC heap of at most 8 MiB, a bounded native stack,
// and a deadline after which the evaluation is stopped. Any of these ending the
// script is an ordinary failure (-23), never a fault of the process.
//
// Threads: QvRunPacScript may run on any thread, on several at once. Each call makes
// its own engine context and destroys it before returning, on the same thread (the
// engine's contexts are bound to the thread that made them); the calls share only
// the engine's process-wide start-up, done once (JS_Init is not repeatable), and its
// shutdown at process exit, which first stops running scripts and waits for their
// threads to leave the engine (ShutDownEngine): the engine is never shut down under a
// thread that is still evaluating, and never started again afterwards.
#include <arpa/inet.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include <js/CompilationAndEvaluation.h>
#include <js/Context.h>
#include <js/ContextOptions.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/GCAPI.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/MemoryMetrics.h>
#include <js/Realm.h>
#include <js/RealmOptions.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <js/String.h>
#include <jsapi.h>
#include <jsfriendapi.h>
#include <mozilla/Utf8.h>

#include "net/PacEngine.h"
#include "platform/Debug.h"

#if defined(__SANITIZE_ADDRESS__)
#define QV_PAC_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_PAC_ASAN 1
#endif
#endif
#if defined(QV_PAC_ASAN)
// The sanitizer's allocator answers for its own blocks (GCC ships no header for these).
extern "C" int __sanitizer_get_ownership(const volatile void* block);
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* block);
#endif
namespace {

// The GC heap one evaluation may use; an honest PAC script needs a small fraction.
constexpr uint32_t kHeapLimit = 8 * 1024 * 1024;
// A script still running after this is stopped.
constexpr auto kDeadline = std::chrono::seconds(5);
// Native stack the engine may use, counted from the thread's stack base; on threads
// with small stacks half the stack, so the engine's own frames past the check still fit.
constexpr size_t kStackQuota = 1024 * 1024;
// Everything a script's globals may hold, GC heap and malloc'ed blocks together;
// measured every kMemoryCheckInterval, so a script overshoots by at most what it
// allocates in one interval (a single string is capped by the engine at 2 GiB).
constexpr size_t kMemoryLimit = 64 * 1024 * 1024;
constexpr auto kMemoryCheckInterval = std::chrono::milliseconds(50);
// How long exit waits for running evaluations before leaving the engine up.
constexpr auto kExitWait = std::chrono::seconds(10);

const JSClass kGlobalClass = {
    "PacGlobal", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

std::once_flag engineOnce;
bool engineReady = false;

void ShutDownEngine();

// Process-wide engine start-up. The JIT back end is switched off for the whole
// process (before JS_Init, the only time the engine allows it): nothing else here
// runs JavaScript, and a script from the network then never reaches generated
// machine code, regular-expression JIT or WebAssembly. The engine also wants its
// first context made before other threads make theirs, so one is made and
// destroyed here while the other callers wait on the once-flag.
bool StartEngine() {
    std::call_once(engineOnce, [] {
        JS::DisableJitBackend();
        if (!JS_Init()) {
            return;
        }
        // From here on the engine must be shut down before the process ends.
        std::atexit(ShutDownEngine);
        JSContext* cx = JS_NewContext(kHeapLimit);
        if (cx == nullptr) {
            return;
        }
        // The same in the options every later context reads: these are process-wide
        // and racy to set while other threads evaluate, so only here, single-threaded.
        for (JSJitCompilerOption option :
             {JSJITCOMPILER_BASELINE_INTERPRETER_ENABLE, JSJITCOMPILER_BASELINE_ENABLE,
              JSJITCOMPILER_ION_ENABLE, JSJITCOMPILER_NATIVE_REGEXP_ENABLE,
              JSJITCOMPILER_OFFTHREAD_COMPILATION_ENABLE, JSJITCOMPILER_WASM_JIT_BASELINE,
              JSJITCOMPILER_WASM_JIT_OPTIMIZING}) {
            JS_SetGlobalJitCompilerOption(cx, option, 0);
        }
        const bool ok = JS::InitSelfHostedCode(cx);
        JS_DestroyContext(cx);
        engineReady = ok;
    });
    return engineReady;
}

// Owns one engine context; destroys it on the thread that made it.
class ContextHolder {
public:
    ContextHolder() : cx_(JS_NewContext(kHeapLimit)) {}
    ~ContextHolder() {
        if (cx_ != nullptr) {
            JS_DestroyContext(cx_);
        }
    }
    ContextHolder(const ContextHolder&) = delete;
    ContextHolder& operator=(const ContextHolder&) = delete;
    JSContext* get() const { return cx_; }

private:
    JSContext* cx_;
};

// Sizes of the engine's malloc'ed blocks, for the memory check below.
size_t MeasureBlock(const void* block) {
#if defined(QV_PAC_ASAN)
    return __sanitizer_get_ownership(block) != 0 ? __sanitizer_get_allocated_size(block) : 0;
#else
    return malloc_usable_size(const_cast<void*>(block));
#endif
}

// Keeps one evaluation within its deadline and its memory. The GC heap limit alone
// does not bound a script: string characters, array elements and buffer contents
// live outside the GC heap, and a loop piling up long strings reaches gigabytes
// within the deadline. So a thread of its own wakes every kMemoryCheckInterval and
// asks the engine for an interrupt; the interrupt callback, on the evaluating thread,
// measures everything the script's globals hold and stops the script past
// kMemoryLimit, at the deadline, or when the process is exiting.
class Watchdog {
public:
    enum Reason { kRunning, kPastDeadline, kOverMemory, kExiting };

    Watchdog(JSContext* cx, JS::HandleObject global)
        : cx_(cx), global_(global), deadline_(std::chrono::steady_clock::now() + kDeadline) {}
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // False when no thread could be started: the script must then not run at all.
    bool Start();
    // Any thread: stop the script at its next interrupt check.
    void Stop(Reason reason) {
        int running = kRunning;
        reason_.compare_exchange_strong(running, reason);
        JS_RequestInterruptCallback(cx_);
    }
    // The evaluating thread, from the interrupt callback: false stops the script.
    bool MayContinue();
    Reason Why() const { return static_cast<Reason>(reason_.load()); }

private:
    void Run();
    size_t HeldBytes();

    JSContext* const cx_;
    const JS::HandleObject global_;
    const std::chrono::steady_clock::time_point deadline_;
    std::mutex mutex_;  // guards done_
    std::condition_variable wake_;
    bool done_ = false;
    std::atomic<int> reason_{kRunning};
    std::atomic<bool> measureDue_{false};
    std::thread thread_;
};

// The evaluations in flight, so that the engine is shut down at exit only once none
// is running any more (see ShutDownEngine).
struct Evaluations {
    std::mutex mutex;  // guards everything below
    std::condition_variable idle;
    int active = 0;
    bool closing = false;
    std::set<Watchdog*> watched;
};

// Never destroyed: an evaluating thread may still be leaving while the process exits.
Evaluations& InFlight() {
    static Evaluations* const evaluations = new Evaluations;
    return *evaluations;
}

// Counts one EvaluatePac call as running; refused once the process is exiting.
class Admission {
public:
    Admission() {
        Evaluations& in = InFlight();
        std::lock_guard<std::mutex> lock(in.mutex);
        admitted_ = !in.closing;
        if (admitted_) {
            ++in.active;
        }
    }
    ~Admission() {
        if (!admitted_) {
            return;
        }
        Evaluations& in = InFlight();
        std::lock_guard<std::mutex> lock(in.mutex);
        if (--in.active == 0) {
            in.idle.notify_all();
        }
    }
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;
    bool Admitted() const { return admitted_; }

private:
    bool admitted_ = false;
};

bool Watchdog::Start() {
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    Evaluations& in = InFlight();
    std::lock_guard<std::mutex> lock(in.mutex);
    in.watched.insert(this);
    if (in.closing) {
        Stop(kExiting);
    }
    return true;
}

Watchdog::~Watchdog() {
    {
        Evaluations& in = InFlight();
        std::lock_guard<std::mutex> lock(in.mutex);
        in.watched.erase(this);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void Watchdog::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline_) {
            Stop(kPastDeadline);
            return;
        }
        if (wake_.wait_until(lock, std::min(deadline_, now + kMemoryCheckInterval),
                             [this] { return done_; })) {
            return;
        }
        measureDue_.store(true);
        JS_RequestInterruptCallback(cx_);
    }
}

size_t Watchdog::HeldBytes() {
    JS::TabSizes sizes;
    if (!JS::AddSizeOfTab(cx_, global_, MeasureBlock, nullptr, &sizes)) {
        return 0;
    }
    return sizes.objects_ + sizes.strings_ + sizes.private_ + sizes.other_;
}

bool Watchdog::MayContinue() {
    if (reason_.load() != kRunning) {
        return false;
    }
    if (measureDue_.exchange(false) && HeldBytes() > kMemoryLimit) {
        // Garbage counts until it is collected: collect before judging.
        JS_GC(cx_);
        if (HeldBytes() > kMemoryLimit) {
            Stop(kOverMemory);
            return false;
        }
    }
    return true;
}

// The engine's static locks are destroyed when the library is unloaded, and its
// helper threads would still be waiting on them: the engine has to be shut down
// before that. It runs from exit: running scripts are stopped, and the engine goes
// only once no evaluation runs any more (each stops at its next interrupt check);
// later calls are refused with -20. An evaluation stuck past kExitWait keeps the
// engine alive rather than have it shut down under the running script.
void ShutDownEngine() {
    Evaluations& in = InFlight();
    std::unique_lock<std::mutex> lock(in.mutex);
    in.closing = true;
    for (Watchdog* watchdog : in.watched) {
        watchdog->Stop(Watchdog::kExiting);
    }
    if (in.idle.wait_for(lock, kExitWait, [&in] { return in.active == 0; })) {
        JS_ShutDown();
    }
}

bool OnInterrupt(JSContext* cx) {
    auto* watchdog = static_cast<Watchdog*>(JS_GetContextPrivate(cx));
    // The engine interrupts for its own reasons too (GC); only the watchdog stops.
    return watchdog == nullptr || watchdog->MayContinue();
}

size_t StackQuota() {
    size_t quota = kStackQuota;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        size_t stackSize = 0;
        if (pthread_attr_getstacksize(&attributes, &stackSize) == 0 && stackSize > 0) {
            quota = std::min(quota, stackSize / 2);
        }
        pthread_attr_destroy(&attributes);
    }
    return quota;
}

void ConfineContext(JSContext* cx) {
    const size_t quota = StackQuota();
    JS_SetNativeStackQuota(cx, quota, quota, quota);
    JS::ContextOptionsRef(cx)
        .setAsmJS(false)
        .setWasm(false)
        .setWasmBaseline(false)
        .setWasmIon(false)
        .setDisableIon();
    JS_SetGCParameter(cx, JSGC_MAX_BYTES, kHeapLimit);
    JS_SetParallelParsingEnabled(cx, false);
    JS_SetOffthreadIonCompilationEnabled(cx, false);
}

// Clears the pending exception, describing it on the debugger output: the PAC script
// is the user's network's, and its error is the one clue to why it failed.
void DropException(JSContext* cx, const Watchdog& watchdog) {
    static const char* const kStopped[] = {"stopped", "stopped at the deadline",
                                           "stopped for using too much memory",
                                           "stopped as the process exits"};
    if (!JS_IsExceptionPending(cx)) {
        platform::OutputDebugString(std::string("PAC: evaluation ") + kStopped[watchdog.Why()]);
        return;
    }
    if (!platform::DebugOutputEnabled()) {
        JS_ClearPendingException(cx);
        return;
    }
    JS::ExceptionStack exception(cx);
    if (!JS::StealPendingExceptionStack(cx, &exception)) {
        JS_ClearPendingException(cx);
        return;
    }
    JS::ErrorReportBuilder report(cx);
    if (report.init(cx, exception, JS::ErrorReportBuilder::NoSideEffects) &&
        report.toStringResult()) {
        platform::OutputDebugString(std::string("PAC: ") + report.toStringResult().c_str());
    }
    JS_ClearPendingException(cx);
}

bool Evaluate(JSContext* cx, const std::string& text, JS::MutableHandleValue value) {
    JS::CompileOptions options(cx);
    options.setFileAndLine("proxy.pac", 0);
    if (mozilla::IsUtf8(mozilla::Span<const char>(text.data(), text.size()))) {
        JS::SourceText<mozilla::Utf8Unit> source;
        return source.init(cx, text.data(), text.size(), JS::SourceOwnership::Borrowed) &&
               JS::Evaluate(cx, options, source, value);
    }
    // Not UTF-8: older PAC files are Latin-1, whose bytes are their code points.
    std::u16string wide(text.size(), u'\0');
    for (size_t i = 0; i < text.size(); ++i) {
        wide[i] = static_cast<unsigned char>(text[i]);
    }
    JS::SourceText<char16_t> source;
    return source.init(cx, wide.data(), wide.size(), JS::SourceOwnership::Borrowed) &&
           JS::Evaluate(cx, options, source, value);
}

// Binary buffers reach gigabytes in one allocation, and the engine's own operations on
// them (copyWithin, set, slice, sort) are native loops that no interrupt reaches: a
// single call goes through every byte, past the deadline and the memory limit. A PAC
// script has no use for them, so their constructors are replaced by fixed undefined
// values (a deleted name could come back through the global's lazy resolution).
bool HideBinaryBuffers(JSContext* cx, JS::HandleObject global) {
    static const char* const kNames[] = {
        "ArrayBuffer", "SharedArrayBuffer", "DataView",     "Atomics",       "Int8Array",
        "Uint8Array",  "Uint8ClampedArray", "Int16Array",   "Uint16Array",   "Int32Array",
        "Uint32Array", "Float32Array",      "Float64Array", "BigInt64Array", "BigUint64Array"};
    for (const char* name : kNames) {
        if (!JS_DefineProperty(cx, global, name, JS::UndefinedHandleValue,
                               JSPROP_READONLY | JSPROP_PERMANENT)) {
            return false;
        }
    }
    return true;
}

// Runs the text in a fresh global and copies the answer into result.
int RunInContext(JSContext* cx, const std::string& text, char* result, int size) {
    JS::RealmOptions realmOptions;
    JS::RootedObject global(
        cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, realmOptions));
    if (!global) {
        JS_ClearPendingException(cx);
        return kPacNoContext;
    }
    JSAutoRealm realm(cx, global);
    // Every object in the tenured heap, where the watchdog's memory check sees it
    // (the check cannot look into the nursery).
    JS::AutoDisableGenerationalGC tenuredOnly(cx);
    if (!JS::InitRealmStandardClasses(cx) || !HideBinaryBuffers(cx, global)) {
        JS_ClearPendingException(cx);
        return kPacNoContext;
    }

    // The answer's conversion to text may run script too (a returned object's
    // toString), so the watchdog covers it as well.
    Watchdog watchdog(cx, global);
    if (!watchdog.Start()) {
        return kPacFailed;
    }
    JS_SetContextPrivate(cx, &watchdog);
    struct PrivateReset {
        JSContext* cx;
        ~PrivateReset() { JS_SetContextPrivate(cx, nullptr); }
    } privateReset{cx};

    JS::RootedValue value(cx);
    if (!Evaluate(cx, text, &value)) {
        DropException(cx, watchdog);
        return kPacFailed;
    }
    JS::RootedString answer(cx, JS::ToString(cx, value));
    if (!answer) {
        DropException(cx, watchdog);
        return kPacFailed;
    }
    // Every UTF-16 unit takes at least one byte in UTF-8, so a string longer than the
    // buffer is refused before it is encoded (a script may return a gigabyte).
    const size_t units = JS_GetStringLength(answer);
    if (result == nullptr || size <= 0 || units >= static_cast<size_t>(size)) {
        return kPacTooLong;
    }
    auto encoded = JS_EncodeStringToUTF8BufferPartial(
        cx, answer, mozilla::Span<char>(result, static_cast<size_t>(size) - 1));
    if (encoded.isNothing()) {
        result[0] = '\0';
        return kPacFailed;
    }
    const size_t read = mozilla::Get<0>(*encoded);
    const size_t written = mozilla::Get<1>(*encoded);
    if (read < units) {
        result[0] = '\0';
        return kPacTooLong;
    }
    result[written] = '\0';
    return kPacOk;
}

}  // namespace

int QvRunPacScript(const char* text, char* result, int size) {
    if (result != nullptr && size > 0) {
        result[0] = '\0';
    }
    if (text == nullptr) {
        return kPacFailed;
    }
    Admission admission;
    if (!admission.Admitted() || !StartEngine()) {
        return kPacNoRuntime;
    }
    ContextHolder context;
    JSContext* cx = context.get();
    if (cx == nullptr) {
        return kPacNoRuntime;
    }
    ConfineContext(cx);
    if (!js::UseInternalJobQueues(cx) || !JS::InitSelfHostedCode(cx) ||
        !JS_AddInterruptCallback(cx, OnInterrupt)) {
        return kPacNoContext;
    }
    return RunInContext(cx, text, result, size);
}
