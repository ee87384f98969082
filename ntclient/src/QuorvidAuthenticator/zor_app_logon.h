// The logon record of the console tools: the user and domain a typed name stands for, the token
// passcode, and the Windows password that the agent's authentication service releases once the
// passcode is verified.
#pragma once

#include "platform/win32/types.h"

// Modes of initName: a plain name takes the domain of the logon session (network-drive tool), or
// is refused (run-as tool).
inline constexpr int kNameModeQualifiedOnly = 0;
inline constexpr int kNameModeSessionDomain = 1;

// Results of initName and authenticateUser besides 0.
inline constexpr int kLogonPlainNameRefused = -1;
inline constexpr int kLogonServiceMissing = -100;     // library, its Factory export or its object missing
inline constexpr int kLogonServiceInitFailed = -101;
inline constexpr int kLogonPasscodeRejected = -102;
inline constexpr int kLogonNoCredential = -103;       // the Windows password was not released
inline constexpr int kLogonNameTooLong = -104;

class ZorAppLogon {
public:
    static constexpr unsigned kUserChars = 64;
    static constexpr unsigned kDomainChars = 508;
    static constexpr unsigned kPasswordChars = 254;
    static constexpr unsigned kPasscodeChars = 254;
    // initName accepts users and domains shorter than these.
    static constexpr size_t kMaxNameUser = 32;
    static constexpr size_t kMaxNameDomain = 254;

    ZorAppLogon();
    // Wipes the passcode and the password.
    ~ZorAppLogon();
    ZorAppLogon(const ZorAppLogon&) = delete;
    ZorAppLogon& operator=(const ZorAppLogon&) = delete;

    // Fills user and domain from a typed name: user@dns.domain (resolved through the directory or
    // the UPN cache), DOMAIN\user, or a plain user (mode kNameModeSessionDomain: the session's
    // QuorvidUserDomain, else USERDNSDOMAIN; kNameModeQualifiedOnly: refused with -1). 0, -1, or
    // -104 when the user has 32 characters or more, the domain 254 or more, or the session's domain
    // value does not fit 254 bytes. User and domain are empty after a failure.
    int initName(LPCWSTR name, int mode);

    // Has the stored passcode verified for the stored user and domain by the authentication service
    // (credbroker) and stores the Windows password it releases. 0, -100, -101, -102 or -103.
    int authenticateUser();

    // Each copies at most `length` characters (stopping at a terminator) and terminates the field at
    // index `length`: -1 for a null text or a length above the limit (63, 507, 253, 253), else 0.
    int setUser(LPCWSTR text, unsigned length);
    int setDomain(LPCWSTR text, unsigned length);
    int setPasscode(LPCWSTR text, unsigned length);
    int setPassword(LPCWSTR text, unsigned length);

    LPCWSTR getUser() const { return user_; }
    LPCWSTR getDomain() const { return domain_; }
    LPCWSTR getPasscode() const { return passcode_; }
    LPCWSTR getPassword() const { return password_; }

    // Overwrite the whole field with zeros once it is no longer needed.
    void wipePassword();
    void wipePasscode();

private:
    char16_t user_[kUserChars];
    char16_t domain_[kDomainChars];
    char16_t password_[kPasswordChars];
    char16_t passcode_[kPasscodeChars];
};
