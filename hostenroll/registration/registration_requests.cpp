// The requests made with the registration handle: the refresh of the record's volatile fields,
// adding the host (request 46), updating it with the node-secret authenticator (request 47), and
// AgentDBIP after a successful update.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/wipe.h"
#include "hostenroll/admin/admin_session.h"
#include "hostenroll/coremd5/qv_md5_digest.h"
#include "hostenroll/qvtime/qv_time.h"
#include "hostenroll/registration/handle_text.h"
#include "hostenroll/registration/registration_handle.h"
#include "platform/win32/registry.h"

namespace {

constexpr const char* kOasvcKey =
    "SOFTWARE\\Zor Zirudire\\Zor Pallister\\CurrentVersion\\Local\\OASVC";
constexpr size_t kAgentDbIpSize = 16;
constexpr size_t kTimeTagSize = 4;

// The authenticator of request 47: MD5 over the last four characters of the time printed with
// "%xd" and the 16 deciphered node-secret bytes. The time must fit the request's 32-bit field and
// print at least four characters (from 256 seconds after 1970 on).
int make_authenticator(RegistrationHandle* h, int64_t time,
                       uint8_t authenticator[kAdmAuthenticatorSize]) {
    uint8_t secret[kNodeSecretImageSize] = {};
    base::WipeOnExit wipe_secret(secret);
    size_t length = sizeof secret;
    if (int status = RegGetNodeSecret(h, secret, &length)) return status;
    if (time < 256 || time > INT32_MAX) return kRegDigestFailed;

    char text[16];
    const int n = std::snprintf(text, sizeof text, "%xd", unsigned(time));
    uint8_t input[kTimeTagSize + kNodeSecretSize];
    base::WipeOnExit wipe_input(input);
    std::memcpy(input, text + n - kTimeTagSize, kTimeTagSize);
    std::memcpy(input + kTimeTagSize, secret, kNodeSecretSize);
    base::secure_wipe(secret, sizeof secret);
    return QVMd5Digest(int32_t(sizeof input), input, authenticator) == 0 ? kRegOk
                                                                         : kRegDigestFailed;
}

}  // namespace

int RegFetchVolatileFields(RegistrationHandle* handle, int* changed) {
    if (int status = RegCheckHandle(handle)) return status;
    QVConfigRecord& r = handle->config;
    ExternalObject* session = handle->session;
    int flag = 0;

    const int32_t old_retries = r.acmmaxretries;
    if (int status = AdmGetClientNumRetries(session, &r.acmmaxretries)) return status;
    const int32_t old_timeout = r.acmbasetimeout;
    if (int status = AdmGetClientTimeOut(session, &r.acmbasetimeout)) return status;
    const int32_t old_trusted = r.trusted;
    if (int status = AdmGetLookupByName(session, &r.trusted)) return status;
    const int32_t old_port = r.acmport;
    int32_t port = 0;
    if (int status = AdmGetAuthUdpPort(session, &port)) return status;
    r.acmport = port;
    flag |= r.acmmaxretries != old_retries || r.acmbasetimeout != old_timeout ||
            r.trusted != old_trusted || r.acmport != old_port;

    // The service name keeps at most 31 characters and its terminator inside the field.
    char old_service[sizeof r.acmservice];
    std::memcpy(old_service, r.acmservice, sizeof old_service);
    char service[sizeof r.acmservice] = {};
    size_t length = sizeof service;
    std::memset(r.acmservice, 0, sizeof r.acmservice);
    const int status = AdmGetAuthUdpService(session, service, &length);
    registration::copy_text(r.acmservice, sizeof r.acmservice, service, sizeof service);
    if (status) {
        if (changed && flag) *changed = 1;
        return status;
    }
    flag |= strncmp(old_service, r.acmservice, sizeof r.acmservice) != 0;
    if (changed && flag) *changed = 1;
    return kRegOk;
}

int RegUpdateWithNodeSecret(RegistrationHandle* handle) {
    if (int status = RegCheckHandle(handle)) return status;
    const int64_t now = QVNow();
    uint8_t authenticator[kAdmAuthenticatorSize] = {};
    base::WipeOnExit wipe(authenticator);
    if (int status = make_authenticator(handle, now, authenticator)) return status;
    const int status =
        AdmUpdateAgentHost(handle->session, int32_t(now), authenticator, handle->agent_host_name,
                           strlen(handle->agent_host_name), handle->agent_address_text,
                           strlen(handle->agent_address_text));
    if (status == 0) RegWriteAgentDbIp(handle->agent_address);
    return status;
}

int RegAddAgentHost(RegistrationHandle* handle) {
    if (int status = RegCheckHandle(handle)) return status;
    return AdmAddAgentHost(handle->session, handle->agent_host_name,
                           strlen(handle->agent_host_name), handle->agent_address_text,
                           strlen(handle->agent_address_text), 1, handle->config.use_des);
}

int RegWriteAgentDbIp(uint32_t address) {
    // REG_SZ of 16 bytes: the dotted text, its terminator and zeros.
    char value[kAgentDbIpSize] = {};
    registration::copy_text(value, sizeof value, registration::dotted(address).c_str());
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kOasvcKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return 0;
    const LSTATUS status = RegSetValueExA(key, "AgentDBIP", 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(value), sizeof value);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? 1 : 0;
}
