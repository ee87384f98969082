// Coded prompts: for the challenges of an admin login the server sends no text but a prompt number
// and the values to insert, as two decimal digits followed, for each argument, by one space and
// the argument ("05 4 8"). The translator turns that into readable text from a table of 38 texts
// whose placeholders "%1", "%2" ... stand for the arguments.
//
// Every operation returns 0 or one of the CpStatus codes. Records and buffers belong to the caller;
// the library keeps no state. Every text written ends with a zero within the caller's capacity.
#pragma once

#include <cstdint>

inline constexpr int kCpTextSize = 128;        // a coded prompt is at most 127 characters
inline constexpr int kCpPromptTextSize = 256;  // a table text is at most 255 characters
inline constexpr int kCpFirstNumber = 1;
inline constexpr int kCpLastNumber = 50;  // the numbers a coded prompt may carry
inline constexpr int kCpTableSize = 38;   // the texts of the table, numbered 1 to 38

enum CpStatus : int {
    CP_OK = 0,
    CP_NO_RECORD = 1,
    CP_BAD_NUMBER = 2,  // outside 1 to 50, or outside 1 to 38 for the table
    CP_TOO_LONG = 3,   // a coded prompt would reach 128 characters, or a text outgrows its capacity
    CP_MALFORMED = 4,  // the coded text is missing or malformed
    CP_BAD_KIND = 5,   // unknown argument kind
    CP_NOT_LOADED = 6,       // the record holds no coded prompt
    CP_BAD_ARGUMENT = 7,     // a missing buffer or argument, a buffer under 256 bytes, or no room
    CP_NUMBER_NOT_READ = 8,  // arguments asked for before the prompt number
    CP_NO_MORE = 9,          // no more arguments
};

// Argument kinds of CpAddArg.
enum CpArgKind : int {
    CP_ARG_INT = 1,   // the int at value, written with "%d"
    CP_ARG_TEXT = 2,  // the text at value
};

// A coded prompt, parsed. Zero-initialise it ({}) before its first use.
struct CpRecord {
    int length;              // characters in text
    int cursor;              // next argument's position; 0 until the number was read, then 3 on
    char text[kCpTextSize];  // the coded prompt, terminated
};

// Starts a coded prompt with `number` (two digits, no arguments yet).
int CpInit(CpRecord* record, int number);
// Loads a coded text: two digits, then the end or a space and the arguments.
int CpParse(CpRecord* record, const char* coded);
// Appends a space and the argument: an int (CP_ARG_INT) or a text of at most `max_length`
// characters (CP_ARG_TEXT).
int CpAddArg(CpRecord* record, const void* value, int kind, int max_length);
// The prompt number from the first two characters; moves the cursor to the first argument.
int CpGetNumber(CpRecord* record, int* number);
// Copies the next argument, terminated, into out[0..size) and moves past it. Its length must be
// less than `size`. CP_NO_MORE after the last one.
int CpNextArg(CpRecord* record, char* out, int size);
// The record's text and its length (null and 0 for no record).
const char* CpText(const CpRecord* record);
int CpLength(const CpRecord* record);

// Copies table text `number` (1 to 38) into out[0..size), size at least 256; its length to
// `length`.
int CpLookupText(char* out, int size, int* length, int number);
// Replaces every occurrence of `pattern` in buffer[0..*length) by `replacement`, searching on after
// each inserted replacement, from *offset when an offset is given (which then gets the position
// after the last replacement). `capacity` (at least 256) counts the terminating zero. CP_TOO_LONG
// when a replacement would not fit; the replacements made before it stay, and *length follows them.
int CpReplaceAll(char* buffer, int capacity, int* length, const char* pattern,
                 const char* replacement, int* offset);
// Copies the text (its first text_length bytes, fewer when it ends sooner) into out and fills in
// the record's remaining arguments, "%1" first. With continue_flag 1 each argument's search starts
// where the previous argument's last replacement ended; otherwise at the start.
int CpSubstitute(char* out, int capacity, int* length, const char* text, int text_length,
                 CpRecord* record, int continue_flag);
// The readable text of a coded prompt, from the table.
int CpTranslate(char* out, int capacity, int* length, const char* coded);
// The caller's own text with the coded prompt's arguments filled in (the number is checked, not
// used).
int CpTranslateText(char* out, int capacity, int* length, const char* text, int text_length,
                    const char* coded, int continue_flag);
