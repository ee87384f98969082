// Stand-in of the agent's authentication-service library. It checks passcodes against its
// configuration file, the system directory's credbroker.ini:
//
//   [Service]
//   Initialize = 0          ; the status Initialize answers (16: already initialized)
//   Authenticate = 0        ; a non-zero status here is answered to every Authenticate
//   Factory = object        ; "none": Factory gives no object
//   Credential = normal     ; how GetCredential behaves: normal, refuse (no size), fail-second,
//                           ; short-size (a size too small for the fields), outside-buffer (the
//                           ; characters' address points elsewhere), long-count (more characters
//                           ; than the buffer holds)
//
//   [User alice]            ; one section per user name (compared without regard to case)
//   Domain = CORP           ; optional: the domain the name must come with
//   PIN = 1234              ; passcode = PIN followed by the current code of the token
//   TokenKey = 0123456789abcdef   ; the token's 8-byte key for the classic algorithm, in hex
//   TokenDigits = 6         ; 4 to 8 (default 6)
//   TokenInterval = 60      ; seconds per code (default 60)
//   Passcode = 12345678     ; or a fixed passcode instead of PIN and token
//   Password = Winter-2024  ; the Windows password released after a good passcode
//
// A token code is accepted for the current interval and the one before and after it, as a server
// allows for a token's clock. The file holds secrets: it is the stand-in's own store, like the
// server's database, and is read only by this library.
#include "platform/outside/credbroker/credbroker.h"

#include <time.h>

#include <cstring>
#include <string>

#include "base/bytes.h"
#include "base/wipe.h"
#include "cryptocore/tokencode/tcode_classic.h"
#include "platform/win32/ini_file.h"
#include "platform/win32/machine.h"
#include "platform/win32/text.h"

namespace {

std::string config_path() { return win32::host_path(std::string(win32::kSystemDirectory) + "\\credbroker.ini"); }

bool hex_key(const std::string& text, uint8_t key[8]) {
    if (text.size() != 16) return false;
    for (size_t i = 0; i < 8; ++i) {
        int v = 0;
        for (size_t j = 0; j < 2; ++j) {
            const char c = text[2 * i + j];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return false;
            v = v * 16 + d;
        }
        key[i] = uint8_t(v);
    }
    return true;
}

bool same_secret(const std::string& a, const std::string& b) {
    return a.size() == b.size() && base::ct_equal(a.data(), b.data(), a.size());
}

class StandInService final : public AuthService {
public:
    int32_t Initialize(int32_t, void** context) override {
        reload();
        if (context) *context = nullptr;
        return int32_t(config_.get_number("Service", "Initialize", 0));
    }
    int32_t Reserved2() override { return kAuthNotSupported; }
    int32_t Authenticate(AuthRequest* request, int32_t, int32_t, void*) override;
    int32_t Reserved4() override { return kAuthNotSupported; }
    int32_t Reserved5() override { return kAuthNotSupported; }
    int32_t Reserved6() override { return kAuthNotSupported; }
    int32_t Reserved7() override { return kAuthNotSupported; }
    int32_t Reserved8() override { return kAuthNotSupported; }
    int32_t GetCredential(int32_t kind, int32_t flags, CredentialRequest* request) override;

    void reload() {
        config_ = win32::IniFile();
        config_.load(config_path());
        loaded_ = true;
    }
    bool loaded() const { return loaded_; }
    const win32::IniFile& config() const { return config_; }

private:
    bool passcode_matches(const std::string& section, const std::string& passcode) const;
    void forget_password() {
        base::secure_wipe(password_.data(), password_.capacity() * sizeof(char16_t));
        password_.clear();
        released_ = false;
    }

    win32::IniFile config_;
    bool loaded_ = false;
    bool released_ = false;              // a good passcode was given and its password not yet handed out
    base::SecretU16String password_;
    char16_t elsewhere_[4] = {u'x', u'x', u'x', u'x'};  // characters outside the caller's buffer
};

bool StandInService::passcode_matches(const std::string& section, const std::string& passcode) const {
    if (auto fixed = config_.get(section, "Passcode")) return same_secret(*fixed, passcode);
    auto pin = config_.get(section, "PIN");
    auto key_text = config_.get(section, "TokenKey");
    uint8_t key[8];
    if (!pin || !key_text || !hex_key(*key_text, key)) return false;
    const int digits = int(config_.get_number(section, "TokenDigits", 6));
    const int interval = int(config_.get_number(section, "TokenInterval", 60));
    bool match = false;
    const int64_t now = int64_t(::time(nullptr));
    for (int64_t step = -1; step <= 1 && !match; ++step) {
        char code[16] = {};
        if (tcode_classic_code_at(code, now + step * interval, key, digits, interval, 0) != 0) break;
        std::string expected = *pin + code;
        match = same_secret(expected, passcode);
        base::secure_wipe(expected);
        base::secure_wipe(code, sizeof code);
    }
    base::secure_wipe(key, sizeof key);
    return match;
}

int32_t StandInService::Authenticate(AuthRequest* request, int32_t, int32_t, void*) {
    if (!request) return kAuthBadArgument;
    if (!loaded_) reload();
    forget_password();
    if (int32_t forced = int32_t(config_.get_number("Service", "Authenticate", 0))) return forced;
    const std::string section = "User " + request->user;
    if (request->user.empty() || !config_.has_section(section)) return kAuthUnknownUser;
    if (auto domain = config_.get(section, "Domain")) {
        if (!win32::equal_ignore_case(*domain, request->domain)) return kAuthUnknownUser;
    }
    if (!passcode_matches(section, request->passcode)) return kAuthAccessDenied;
    std::u16string password = win32::to_utf16(config_.get(section, "Password").value_or(""));
    password_.assign(password.begin(), password.end());
    base::secure_wipe(password);
    released_ = true;
    return kAuthOk;
}

int32_t StandInService::GetCredential(int32_t kind, int32_t, CredentialRequest* request) {
    if (!request || kind != kCredentialWindowsPassword) return kAuthBadArgument;
    if (!released_) return kAuthNotAuthenticated;
    const std::string mode = config_.get("Service", "Credential").value_or("normal");
    const size_t needed = kCredentialHeaderSize + password_.size() * sizeof(char16_t);
    if (!request->buffer) {
        if (mode == "refuse") return kAuthNoCredential;
        request->size = mode == "short-size" ? uint32_t(kCredentialCountOffset) : uint32_t(needed);
        return kCredentialSizeFollows;
    }
    if (mode == "fail-second") {
        forget_password();
        return kAuthNoCredential;
    }
    if (request->size < needed) {
        // Nothing is written past the size the caller gave; a service told to misbehave still
        // claims success.
        return mode == "short-size" ? kAuthOk : kAuthBadArgument;
    }
    auto* out = static_cast<uint8_t*>(request->buffer);
    std::memset(out, 0, request->size);
    const uint8_t* chars = out + kCredentialHeaderSize;
    uint16_t count = uint16_t(password_.size());
    if (mode == "outside-buffer") chars = reinterpret_cast<const uint8_t*>(elsewhere_);
    if (mode == "long-count") count = uint16_t(count + 1000);
    base::store_le16(out + kCredentialCountOffset, count);
    std::memcpy(out + kCredentialCharsOffset, &chars, sizeof chars);
    std::memcpy(out + kCredentialHeaderSize, password_.data(), password_.size() * sizeof(char16_t));
    forget_password();
    return kAuthOk;
}

StandInService g_service;

}  // namespace

extern "C" __attribute__((visibility("default"))) AuthService* Factory() {
    g_service.reload();
    if (g_service.config().get("Service", "Factory").value_or("object") == "none") return nullptr;
    return &g_service;
}
