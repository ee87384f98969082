// The agent's authentication-service library, as its callers see it: the export "Factory" gives
// the service object, whose operation table holds Initialize first, Authenticate third and
// GetCredential ninth (the other entries are not called by the tools).
//
// A caller Initializes, Authenticates a request and then asks for the released Windows password in
// two GetCredential calls: the first, with a zeroed CredentialRequest, answers
// kCredentialSizeFollows and the byte size it needs; the caller allocates that many bytes, puts
// their address into the request and calls again, which answers 0 and fills the buffer:
//
//   byte 20   16-bit count of UTF-16 characters (little-endian)
//   byte 24   the address of those characters (pointer-sized), which lie inside the buffer
//
// The password is that many characters, without terminator. On this platform the buffer's address
// in the request and the characters' address in the buffer are pointer-sized fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The request of Authenticate: user name, domain name and passcode in the ANSI code page, and two
// strings the tools leave empty.
struct AuthRequest {
    std::string user;
    std::string domain;
    std::string passcode;
    std::string extra1;
    std::string extra2;
};

struct CredentialRequest {
    uint32_t first;    // not set by the caller
    uint32_t size;     // the byte size the service asks for
    void* buffer;      // the caller's buffer of that size
    uint32_t zero;     // set to zero by the caller
};

inline constexpr size_t kCredentialCountOffset = 20;
inline constexpr size_t kCredentialCharsOffset = 24;
inline constexpr size_t kCredentialHeaderSize = kCredentialCharsOffset + sizeof(void*);

// Answers of the service.
inline constexpr int32_t kAuthOk = 0;
inline constexpr int32_t kAuthAccessDenied = 1;        // passcode wrong
inline constexpr int32_t kAuthUnknownUser = 2;
inline constexpr int32_t kAuthBadArgument = 3;
inline constexpr int32_t kAuthNotAuthenticated = 4;     // GetCredential before a successful Authenticate
inline constexpr int32_t kAuthNoCredential = 5;         // no Windows password to release
inline constexpr int32_t kCredentialSizeFollows = 8;    // first GetCredential: the size is set
inline constexpr int32_t kAuthAlreadyInitialized = 16;
inline constexpr int32_t kAuthNotSupported = 50;

// The arguments the tools pass.
inline constexpr int32_t kAuthMethodPasscode = 2;
inline constexpr int32_t kAuthOptions = 0x2020;
inline constexpr int32_t kCredentialWindowsPassword = 2;

class AuthService {
public:
    virtual int32_t Initialize(int32_t flags, void** context) = 0;                                    // 1
    virtual int32_t Reserved2() = 0;
    virtual int32_t Authenticate(AuthRequest* request, int32_t method, int32_t options, void* reserved) = 0;  // 3
    virtual int32_t Reserved4() = 0;
    virtual int32_t Reserved5() = 0;
    virtual int32_t Reserved6() = 0;
    virtual int32_t Reserved7() = 0;
    virtual int32_t Reserved8() = 0;
    virtual int32_t GetCredential(int32_t kind, int32_t flags, CredentialRequest* request) = 0;      // 9

protected:
    ~AuthService() = default;  // the library owns the object
};

// The export "Factory".
using AuthServiceFactory = AuthService* (*)();
