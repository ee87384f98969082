/*
 * Holds a single process-wide binding to authcore.dll: the module handle and a table of the
 * functions that are called. The handle decides whether the library is bound, and the table is
 * filled and cleared together with it. Binding again while bound takes no further reference, so
 * one release undoes it however often it was bound.
 */
#include "ntclient/src/launchgate/netuse/authcore_binding.h"

#include "ntclient/src/clntsrc/library_loader.h"
#include "ntclient/src/clntsrc/qvtrace.h"
#include "platform/win32/library.h"

namespace {

#define AUTHCORE_NAME(name) #name,
// The macro turns the list of entry points into strings, so the names checked below follow that
// list.
constexpr const char* kEntryPoints[] = {AUTHCORE_ENTRY_POINTS(AUTHCORE_NAME)};
#undef AUTHCORE_NAME

// The process-wide binding: the module and the called entry points.
HMODULE g_module = nullptr;
AuthcoreCalls g_calls;

unsigned handle_text(HMODULE module) { return unsigned(win32::handle_number(reinterpret_cast<HANDLE>(module))); }

}  // namespace

bool IsOptionalAuthcoreEntryPoint(std::string_view name) {
    return name == "QVAgentGetSetting" || name == "QVAgentGetCommonSetting";
}

int BindAuthcore() {
    if (g_module) {
        QV_TRACE_DETAIL("authcore was loaded, %x", handle_text(g_module));
        return 1;
    }
    QV_TRACE_DETAIL("Before loading authcore.dll");
    HMODULE module = QuickLoadLibrary(u"authcore.dll", kClientEventSource);
    if (!module) return 0;
    bool complete = true;
    // The loop goes on after a missing name, so that the trace shows each one that is lacking.
    for (const char* name : kEntryPoints) {
        if (!GetProcAddress(module, name) && !IsOptionalAuthcoreEntryPoint(name)) {
            QV_TRACE_DETAIL("authcore.dll lacks %s", name);
            complete = false;
        }
    }
    if (!complete) {
        FreeLibrary(module);
        return 0;
    }
    // The globals are set only after the check has passed; a library that was refused leaves the
    // binding empty and a later call can try again.
    g_module = module;
    g_calls.QVAgentStartup = win32::proc_address<QVAgentStartupFn>(module, "QVAgentStartup");
    g_calls.CMCheckSessionCert = win32::proc_address<CMCheckSessionCertFn>(module, "CMCheckSessionCert");
    g_calls.QVAgentRundown = win32::proc_address<QVAgentRundownFn>(module, "QVAgentRundown");
    QV_TRACE_DETAIL("Load authcore successfully, %x", handle_text(module));
    return 1;
}

void UnbindAuthcore() {
    if (!g_module) return;
    QV_TRACE_DETAIL("Free authcore, %x", handle_text(g_module));
    FreeLibrary(g_module);
    g_module = nullptr;
    // The table must be emptied with the module, as its pointers lead into code that is no longer
    // held. References handed out by Authcore() see the nulls at once.
    g_calls = AuthcoreCalls{};
}

const AuthcoreCalls& Authcore() { return g_calls; }
