// The host-language-call functions over one process-wide table of named variables.
#include "platform/progress/hlc_runtime.h"

#include <cstring>
#include <map>

namespace {

// Failures are kept by name apart from the variables, so one can be set for a name that is not
// defined yet, and it survives a redefinition of that variable.
struct RuntimeTable {
    std::map<std::string, HlcVariable> variables;
    std::map<std::string, int> failures;
    std::vector<std::string> messages;
};

// The table is built on the first call and the same object is returned afterwards, so state
// carries over between routines until HlcRuntimeReset.
RuntimeTable& table() {
    static RuntimeTable t;
    return t;
}

// The variable `name` of `type` for a read or write of element `index`, or the status that stops it.
int find(const char* name, int index, HlcVariableType type, HlcVariable** out) {
    if (!name) return HLC_RT_UNKNOWN_VARIABLE;
    auto& t = table();
    // The forced failure is looked up before the variable, so its status wins even when the name
    // does not exist. A stored 0 falls through to the normal lookup.
    if (auto f = t.failures.find(name); f != t.failures.end() && f->second != 0) return f->second;
    auto it = t.variables.find(name);
    if (it == t.variables.end()) return HLC_RT_UNKNOWN_VARIABLE;
    if (index != 0 || it->second.type != type) return HLC_RT_OTHER_ERROR;
    *out = &it->second;
    return HLC_RT_OK;
}

// The whole entry is replaced, so a redefined variable may change type and its write count starts
// again at 0.
void define(const std::string& name, HlcVariable v) { table().variables[name] = std::move(v); }

}  // namespace

int prordi(const char* name, int index, int32_t* value, int* unknown) {
    HlcVariable* v = nullptr;
    if (int rc = find(name, index, HlcVariableType::Integer, &v)) return rc;
    // An unknown value reads as 0, so only the flag tells it from a real 0. Either output pointer
    // may be null.
    if (value) *value = v->unknown ? 0 : v->integer;
    if (unknown) *unknown = v->unknown ? 1 : 0;
    return HLC_RT_OK;
}

int prowti(const char* name, int index, int32_t value, int unknown) {
    HlcVariable* v = nullptr;
    if (int rc = find(name, index, HlcVariableType::Integer, &v)) return rc;
    v->integer = unknown ? 0 : value;
    v->unknown = unknown != 0;
    // Counted only after find has accepted the write; a refused write changes neither the value
    // nor the count.
    ++v->writes;
    return HLC_RT_OK;
}

int prordc(const char* name, int index, char* buffer, int* unknown, int size, int* length) {
    HlcVariable* v = nullptr;
    if (int rc = find(name, index, HlcVariableType::Character, &v)) return rc;
    if (!buffer || size <= 0) return HLC_RT_OTHER_ERROR;
    const std::string text = v->unknown ? std::string() : v->text;
    // One byte is held back for the terminating zero. With size 4 and the text "hello", room is 3,
    // the buffer gets "hel" and a zero, length gets 5 and the status is HLC_RT_TOO_LONG; size 6
    // just fits.
    const size_t room = size_t(size) - 1;
    const size_t n = text.size() < room ? text.size() : room;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    if (unknown) *unknown = v->unknown ? 1 : 0;
    if (length) *length = int(text.size());
    return text.size() > room ? HLC_RT_TOO_LONG : HLC_RT_OK;
}

int prowtc(const char* name, int index, const char* text, int unknown) {
    HlcVariable* v = nullptr;
    if (int rc = find(name, index, HlcVariableType::Character, &v)) return rc;
    // A null text without the unknown flag is stored as a known empty string.
    v->text = (unknown || !text) ? std::string() : std::string(text);
    v->unknown = unknown != 0;
    ++v->writes;
    return HLC_RT_OK;
}

int prowtl(const char* name, int index, int value, int unknown) {
    HlcVariable* v = nullptr;
    if (int rc = find(name, index, HlcVariableType::Logical, &v)) return rc;
    // Any nonzero value is stored as 1, so readers of the table see only 0 or 1 from this
    // function.
    v->integer = unknown ? 0 : (value != 0);
    v->unknown = unknown != 0;
    ++v->writes;
    return HLC_RT_OK;
}

int prowtd(const char* name, int index, int year, int month, int day, int unknown) {
    HlcVariable* v = nullptr;
    if (int rc = find(name, index, HlcVariableType::Date, &v)) return rc;
    // The parts are stored as given, with no calendar check; an unknown date is stored as all
    // zeros.
    v->date = unknown ? HlcDate{} : HlcDate{year, month, day};
    v->unknown = unknown != 0;
    ++v->writes;
    return HLC_RT_OK;
}

int promsg(const char* text) {
    table().messages.emplace_back(text ? text : "");
    return HLC_RT_OK;
}

// Assigning a fresh table drops variables, forced failures and messages together.
void HlcRuntimeReset() { table() = RuntimeTable{}; }

void HlcRuntimeDefineInteger(const std::string& name, int32_t value, bool unknown) {
    HlcVariable v;
    v.type = HlcVariableType::Integer;
    v.integer = value;
    v.unknown = unknown;
    define(name, v);
}

void HlcRuntimeDefineCharacter(const std::string& name, const std::string& text, bool unknown) {
    HlcVariable v;
    v.type = HlcVariableType::Character;
    v.text = text;
    v.unknown = unknown;
    define(name, v);
}

void HlcRuntimeDefineLogical(const std::string& name, bool value, bool unknown) {
    HlcVariable v;
    v.type = HlcVariableType::Logical;
    v.integer = value ? 1 : 0;
    v.unknown = unknown;
    define(name, v);
}

void HlcRuntimeDefineDate(const std::string& name, HlcDate date, bool unknown) {
    HlcVariable v;
    v.type = HlcVariableType::Date;
    v.date = date;
    v.unknown = unknown;
    define(name, v);
}

// Returns a copy that later writes do not change, and ignores forced failures, so a variable can
// be inspected even while its reads and writes fail.
std::optional<HlcVariable> HlcRuntimeGet(const std::string& name) {
    auto& t = table();
    auto it = t.variables.find(name);
    if (it == t.variables.end()) return std::nullopt;
    return it->second;
}

// The reference is to the live list: later messages appear in it, and a clear or reset empties it.
const std::vector<std::string>& HlcRuntimeMessages() { return table().messages; }
void HlcRuntimeClearMessages() { table().messages.clear(); }

void HlcRuntimeFailVariable(const std::string& name, int status) { table().failures[name] = status; }
