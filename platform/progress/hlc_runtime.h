// The 4GL runtime's host-language-call functions, over a table of named variables.
//
// A 4GL procedure that CALLs a host routine hands it variable names; the routine reads and writes
// those variables through these functions. Each returns 0 on success, 1 when no variable of that
// name exists, 2 when a value does not fit the caller's buffer, and 3 for any other runtime error
// (a variable of another type, an element index other than 0). A value can be "unknown" (the 4GL
// unknown value), which the read functions report through their flag.
//
// The table is filled by a test or a driver program with HlcRuntimeDefine* before the routines run,
// and read back with HlcRuntimeGet; messages the routines show are collected in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum HlcRuntimeStatus : int {
    HLC_RT_OK = 0,
    HLC_RT_UNKNOWN_VARIABLE = 1,
    HLC_RT_TOO_LONG = 2,
    HLC_RT_OTHER_ERROR = 3,
};

enum class HlcVariableType { Integer, Character, Logical, Date };

// A 4GL date as the runtime writes it.
struct HlcDate {
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    bool operator==(const HlcDate&) const = default;
};

// One variable of the table.
struct HlcVariable {
    HlcVariableType type = HlcVariableType::Integer;
    bool unknown = false;
    int32_t integer = 0;   // Integer, and Logical as 0 or 1
    std::string text;      // Character
    HlcDate date;          // Date
    int writes = 0;        // how many times a routine wrote it
};

// The host-language-call functions (argument order as the runtime has them).
int prordi(const char* name, int index, int32_t* value, int* unknown);
int prowti(const char* name, int index, int32_t value, int unknown);
// Copies the text and a terminating zero into `buffer` of `size` bytes; 2 (buffer untouched apart
// from the cut copy, still terminated) when the text needs more room. `length` gets the text's length.
int prordc(const char* name, int index, char* buffer, int* unknown, int size, int* length);
int prowtc(const char* name, int index, const char* text, int unknown);
int prowtl(const char* name, int index, int value, int unknown);
int prowtd(const char* name, int index, int year, int month, int day, int unknown);
// Shows one text line to the 4GL session.
int promsg(const char* text);

// The table: defining a name again replaces the variable.
void HlcRuntimeReset();
void HlcRuntimeDefineInteger(const std::string& name, int32_t value, bool unknown = false);
void HlcRuntimeDefineCharacter(const std::string& name, const std::string& text, bool unknown = false);
void HlcRuntimeDefineLogical(const std::string& name, bool value = false, bool unknown = false);
void HlcRuntimeDefineDate(const std::string& name, HlcDate date = {}, bool unknown = false);
std::optional<HlcVariable> HlcRuntimeGet(const std::string& name);
// The lines shown through promsg since the last reset, oldest first.
const std::vector<std::string>& HlcRuntimeMessages();
void HlcRuntimeClearMessages();
// Makes every further read or write of the named variable fail with `status` (0 lifts it).
void HlcRuntimeFailVariable(const std::string& name, int status);
