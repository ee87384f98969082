// A service for the tests that looks at what the logon core does with its request: Authenticate
// notes where the request's first four strings keep their characters, and the first GetCredential
// (which the core calls only after it is done with the request) answers only when every one of
// those characters has been overwritten with zero. The released password is then "spy-ok".
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "platform/outside/credbroker/credbroker.h"

namespace {

class SpyService final : public AuthService {
public:
    int32_t Initialize(int32_t, void**) override { return kAuthOk; }
    int32_t Reserved2() override { return kAuthNotSupported; }
    int32_t Authenticate(AuthRequest* r, int32_t method, int32_t options, void* reserved) override {
        seen_.clear();
        if (!r || method != kAuthMethodPasscode || options != kAuthOptions || reserved) return kAuthBadArgument;
        if (r->user != "alice" || r->domain != "CORP" || r->passcode != "spy-passcode-1" || !r->extra1.empty() ||
            !r->extra2.empty()) {
            return kAuthAccessDenied;
        }
        for (std::string* s : {&r->user, &r->domain, &r->passcode, &r->extra1}) {
            seen_.push_back({reinterpret_cast<const uint8_t*>(s->data()), s->capacity()});
        }
        return kAuthOk;
    }
    int32_t Reserved4() override { return kAuthNotSupported; }
    int32_t Reserved5() override { return kAuthNotSupported; }
    int32_t Reserved6() override { return kAuthNotSupported; }
    int32_t Reserved7() override { return kAuthNotSupported; }
    int32_t Reserved8() override { return kAuthNotSupported; }
    int32_t GetCredential(int32_t kind, int32_t, CredentialRequest* request) override {
        static const char16_t kPassword[] = u"spy-ok";
        const size_t count = sizeof kPassword / 2 - 1;
        if (!request || kind != kCredentialWindowsPassword || seen_.empty()) return kAuthBadArgument;
        if (!request->buffer) {
            for (const Seen& s : seen_) {
                for (size_t i = 0; i < s.size; ++i) {
                    if (s.chars[i] != 0) return kAuthNoCredential;  // a character was left in the request
                }
            }
            request->size = uint32_t(kCredentialHeaderSize + 2 * count);
            return kCredentialSizeFollows;
        }
        auto* out = static_cast<uint8_t*>(request->buffer);
        std::memset(out, 0, request->size);
        base::store_le16(out + kCredentialCountOffset, uint16_t(count));
        const uint8_t* chars = out + kCredentialHeaderSize;
        std::memcpy(out + kCredentialCharsOffset, &chars, sizeof chars);
        std::memcpy(out + kCredentialHeaderSize, kPassword, 2 * count);
        return kAuthOk;
    }

private:
    struct Seen {
        const uint8_t* chars;
        size_t size;
    };
    std::vector<Seen> seen_;
};

SpyService g_spy;

}  // namespace

extern "C" __attribute__((visibility("default"))) AuthService* Factory() { return &g_spy; }
