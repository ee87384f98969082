#include "ntclient/src/QuorvidAuthenticator/zor_app_logon.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "base/wipe.h"
#include "ntclient/src/QuorvidAuthenticator/logon_session_info.h"
#include "ntclient/src/QuorvidAuthenticator/upn_resolver.h"
#include "ntclient/src/clntsrc/library_loader.h"
#include "ntclient/src/clntsrc/qvtrace.h"
#include "ntclient/src/clntsrc/text_convert.h"
#include "platform/outside/credbroker/credbroker.h"
#include "platform/win32/library.h"
#include "platform/win32/text.h"

namespace {

// Sizes of the ANSI buffers the request's strings are converted into.
constexpr int kAnsiUserBytes = 64;
constexpr int kAnsiDomainBytes = 508;
constexpr int kAnsiPasscodeBytes = 254;
// The session's domain value is read into this many bytes.
constexpr DWORD kSessionDomainBytes = 254;
// The largest credential buffer a service may ask for.
constexpr uint32_t kMaxCredentialBytes = 64 * 1024;

// Copies at most `length` characters of `text`, stopping at its terminator, and terminates `field`
// at index `length`, as wcsncpy followed by field[length] = 0 does.
int set_field(char16_t* field, unsigned limit, LPCWSTR text, unsigned length) {
    if (!text || length > limit) return -1;
    unsigned i = 0;
    for (; i < length && text[i]; ++i) field[i] = text[i];
    for (; i <= length; ++i) field[i] = u'\0';
    return 0;
}

// The domain of the logon session: QuorvidUserDomain, else USERDNSDOMAIN. False when a value does
// not fit its buffer.
bool session_domain(std::u16string& domain) {
    LogonSessionInfo session;
    char16_t buffer[kSessionDomainBytes / 2] = {};
    DWORD bytes = kSessionDomainBytes;
    if (session.getUserDomain(buffer, &bytes) == ERROR_MORE_DATA) return false;
    if (buffer[0] == u'\0') {
        bytes = kSessionDomainBytes;
        if (session.getUserDnsDomain(buffer, &bytes) == ERROR_MORE_DATA) return false;
    }
    domain = win32::view(buffer);
    return true;
}

// The loaded authentication service; the library is unloaded only where release() is called.
class ServiceLibrary {
public:
    bool load() {
        module_ = QuickLoadLibrary(u"credbroker.dll", kClientEventSource);
        return module_ != nullptr;
    }
    void release() {
        if (module_) FreeLibrary(module_);
        module_ = nullptr;
    }
    HMODULE module() const { return module_; }

private:
    HMODULE module_ = nullptr;
};

// The UTF-16 text as ANSI in a buffer of `bytes` bytes (empty when it does not fit), written
// straight into the request's string; the conversion buffer is wiped.
void to_ansi_field(std::string& out, LPCWSTR text, int bytes) {
    std::string buffer(size_t(bytes), '\0');
    out.clear();
    if (WideToAnsi(text, buffer.data(), bytes) > 0) out.assign(buffer.c_str());
    base::secure_wipe(buffer);
}

void wipe(base::SecretU16String& text) {
    base::secure_wipe(text.data(), text.capacity() * sizeof(char16_t));  // a short text lives in the object
    text.clear();
}

void wipe_request(AuthRequest& request) {
    base::secure_wipe(request.user);
    base::secure_wipe(request.domain);
    base::secure_wipe(request.passcode);
    base::secure_wipe(request.extra1);
}

// The password of a filled credential buffer, after checking that the reported size holds the
// fields and that the characters lie inside the buffer. False for a buffer that does not.
bool read_credential(const base::SecretBytes& buffer, base::SecretU16String& password) {
    if (buffer.size() < kCredentialHeaderSize) return false;
    const uint16_t count = base::load_le16(buffer.data() + kCredentialCountOffset);
    uintptr_t chars = 0;
    std::memcpy(&chars, buffer.data() + kCredentialCharsOffset, sizeof chars);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(buffer.data());
    const uintptr_t end = begin + buffer.size();
    if (chars < begin || chars > end || (end - chars) / sizeof(char16_t) < count) return false;
    password.resize(count);
    std::memcpy(password.data(), buffer.data() + (chars - begin), size_t(count) * sizeof(char16_t));
    return true;
}

// The two GetCredential calls: the size, then the filled buffer, whose password is returned.
bool fetch_password(AuthService& service, base::SecretU16String& password) {
    CredentialRequest credential{};
    if (service.GetCredential(kCredentialWindowsPassword, 0, &credential) != kCredentialSizeFollows) return false;
    if (credential.size < kCredentialHeaderSize || credential.size > kMaxCredentialBytes) {
        QV_TRACE_DETAIL("authenticateUser:  credential size %u refused", unsigned(credential.size));
        return false;
    }
    base::SecretBytes buffer(credential.size, 0);
    credential.buffer = buffer.data();
    credential.zero = 0;
    if (service.GetCredential(kCredentialWindowsPassword, 0, &credential) != kAuthOk) return false;
    if (!read_credential(buffer, password)) {
        QV_TRACE_DETAIL("authenticateUser:  credential buffer does not hold its fields");
        return false;
    }
    if (password.size() > ZorAppLogon::kPasswordChars - 1) {
        // Too long for the record: an error, never an empty password.
        QV_TRACE_DETAIL("authenticateUser:  password does not fit the logon record");
        wipe(password);
        return false;
    }
    return true;
}

}  // namespace

ZorAppLogon::ZorAppLogon() {
    std::memset(user_, 0, sizeof user_);
    std::memset(domain_, 0, sizeof domain_);
    std::memset(password_, 0, sizeof password_);
    std::memset(passcode_, 0, sizeof passcode_);
}

ZorAppLogon::~ZorAppLogon() {
    wipePassword();
    wipePasscode();
}

int ZorAppLogon::setUser(LPCWSTR text, unsigned length) { return set_field(user_, kUserChars - 1, text, length); }
int ZorAppLogon::setDomain(LPCWSTR text, unsigned length) { return set_field(domain_, kDomainChars - 1, text, length); }
int ZorAppLogon::setPasscode(LPCWSTR text, unsigned length) {
    return set_field(passcode_, kPasscodeChars - 1, text, length);
}
int ZorAppLogon::setPassword(LPCWSTR text, unsigned length) {
    return set_field(password_, kPasswordChars - 1, text, length);
}

void ZorAppLogon::wipePassword() { base::secure_wipe(password_, sizeof password_); }
void ZorAppLogon::wipePasscode() { base::secure_wipe(passcode_, sizeof passcode_); }

int ZorAppLogon::initName(LPCWSTR name, int mode) {
    QV_TRACE_ENTER("ZorAppLogon::initName, entering");
    user_[0] = u'\0';
    domain_[0] = u'\0';
    std::u16string user, domain;
    const std::u16string_view typed = win32::view(name);
    if (CP__HasUsernameUPN(typed)) {
        ResolveUpn(typed, user, domain);
        QV_TRACE_DETAIL("CP__HasUsernameUPN domain name get is :%S", domain.c_str());
        QV_TRACE_DETAIL("CP__HasUsernameUPN user name:%S", user.c_str());
    } else if (CP__HasUsernameDomain(typed)) {
        SplitDomainUser(typed, user, domain);
        QV_TRACE_DETAIL("CP__HasUsernameDomain domain name get is :%S", domain.c_str());
        QV_TRACE_DETAIL("CP__HasUsernameDomain user name:%S", user.c_str());
    } else {
        user.assign(typed);
        if (mode != kNameModeSessionDomain) {
            QV_TRACE_EXIT("ZorAppLogon::initName() exited, dwStatus=%d", kLogonPlainNameRefused);
            return kLogonPlainNameRefused;
        }
        QV_TRACE_DETAIL("getting domain name from registry");
        if (!session_domain(domain)) {
            QV_TRACE_EXIT("ZorAppLogon::initName() exited, dwStatus=%d", kLogonNameTooLong);
            return kLogonNameTooLong;
        }
    }
    if (domain.size() >= kMaxNameDomain || user.size() >= kMaxNameUser) {
        QV_TRACE_EXIT("ZorAppLogon::initName() exited, dwStatus=%d", kLogonNameTooLong);
        return kLogonNameTooLong;
    }
    setDomain(domain.c_str(), unsigned(domain.size()));
    setUser(user.c_str(), unsigned(user.size()));
    QV_TRACE_DETAIL("domain name get is :%S", domain_);
    QV_TRACE_DETAIL("user name:%S", user_);
    QV_TRACE_EXIT("ZorAppLogon::initName() exited, dwStatus=%d", 0);
    return 0;
}

int ZorAppLogon::authenticateUser() {
    QV_TRACE_ENTER("ZorAppLogon::authenticateUser, entering");
    ServiceLibrary library;
    if (!library.load()) {
        QV_TRACE_EXIT("Unable to load credbroker.dll");
        return kLogonServiceMissing;
    }
    QV_TRACE_DETAIL("entering load dll");
    auto factory = win32::proc_address<AuthServiceFactory>(library.module(), "Factory");
    if (!factory) {
        QV_TRACE_EXIT("Unable to get class factory.");
        library.release();
        std::fputs("\nLoad authentication service failed \n", stderr);
        return kLogonServiceMissing;
    }
    AuthService* service = factory();
    if (!service) {
        QV_TRACE_EXIT("Unable to get class from factory.");
        library.release();
        return kLogonServiceMissing;
    }
    void* context = nullptr;
    if (int32_t status = service->Initialize(0, &context)) {
        if (status == kAuthAlreadyInitialized) QV_TRACE_EXIT("Fatal Error - Authentication Framework already initialized!");
        else QV_TRACE_EXIT("Auth Service initialize failed!");
        library.release();
        return kLogonServiceInitFailed;
    }

    AuthRequest request;
    to_ansi_field(request.user, user_, kAnsiUserBytes);
    to_ansi_field(request.domain, domain_, kAnsiDomainBytes);
    to_ansi_field(request.passcode, passcode_, kAnsiPasscodeBytes);
    QV_TRACE_DETAIL("szNameBuf: %s", request.user.c_str());
    QV_TRACE_DETAIL("szDomainBuf: %s", request.domain.c_str());
    const int32_t status = service->Authenticate(&request, kAuthMethodPasscode, kAuthOptions, nullptr);
    wipe_request(request);
    if (status != kAuthOk) {
        // The library stays loaded until the process ends.
        QV_TRACE_EXIT("Authentication failed, status: %d", int(status));
        return kLogonPasscodeRejected;
    }
    QV_TRACE_DETAIL("Authentication successful, status: %d", int(status));

    base::SecretU16String password;
    if (!fetch_password(*service, password)) {
        QV_TRACE_EXIT("authenticateUser:  failed to get credential");
        return kLogonNoCredential;
    }
    QV_TRACE_DETAIL("authenticateUser: got the credential");
    QV_TRACE_DETAIL("authenticateUser:  converted passwd");
    setPassword(password.c_str(), unsigned(password.size()));
    wipe(password);
    library.release();
    QV_TRACE_EXIT("ZorAppLogon::logonUser() exited, dwStatus=%d", 0);
    return 0;
}
