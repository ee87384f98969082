// The registration handle's accessors: each checks the handle, then copies one value.
#include <string>

#include "hostenroll/registration/handle_text.h"
#include "hostenroll/registration/registration_handle.h"

using registration::copy_text;

namespace {

// The order decides which code wins: a null output is reported even for a handle that is not
// initialised, and IsInitialized is read last because that needs a valid handle.
int check(const RegistrationHandle* h, const void* out) {
    if (!h) return kRegNoHandle;
    if (!out) return kRegNoBuffer;
    return h->IsInitialized ? kRegOk : kRegNotInitialized;
}

// The member pointer picks one integer of the configuration record, so each getter below names
// just its field. On an error *out keeps its old value.
int get(const RegistrationHandle* h, int32_t* out, int32_t QVConfigRecord::*field) {
    if (int status = check(h, out)) return status;
    *out = h->config.*field;
    return kRegOk;
}

// N is deduced from the array itself and bounds the read, so a record field filled to its last
// byte without a terminator is still copied correctly. A size of 0 writes nothing and still
// returns kRegOk.
template <size_t N>
int get_text(const RegistrationHandle* h, char* out, size_t size, const char (&field)[N]) {
    if (int status = check(h, out)) return status;
    copy_text(out, size, field, N);
    return kRegOk;
}

int get_address(const RegistrationHandle* h, char* out, size_t size, int slot) {
    if (int status = check(h, out)) return status;
    const std::string text = registration::dotted(h->config.server_addr[slot]);
    if (text.empty()) return kRegNoHostAddress;
    copy_text(out, size, text.c_str());
    return kRegOk;
}

// The answer is 1 when the handle is usable and yes holds. Without a status pointer it is 0 even
// if yes is true.
int answer(const RegistrationHandle* h, int* status, bool yes) {
    if (!status) return 0;
    *status = !h ? kRegNoHandle : !h->IsInitialized ? kRegNotInitialized : kRegOk;
    return *status == kRegOk && yes ? 1 : 0;
}

}  // namespace

int RegGetVersion(const RegistrationHandle* h, int32_t* v) {
    return get(h, v, &QVConfigRecord::version);
}
int RegGetMaxRetries(const RegistrationHandle* h, int32_t* v) {
    return get(h, v, &QVConfigRecord::acmmaxretries);
}
int RegGetMaxServers(const RegistrationHandle* h, int32_t* v) {
    return get(h, v, &QVConfigRecord::acmmaxservers);
}
int RegGetBaseTimeout(const RegistrationHandle* h, int32_t* v) {
    return get(h, v, &QVConfigRecord::acmbasetimeout);
}
int RegGetNoBadPrns(const RegistrationHandle* h, int32_t* v) {
    return get(h, v, &QVConfigRecord::no_badprns);
}
int RegGetAcmPort(const RegistrationHandle* h, int32_t* v) {
    return get(h, v, &QVConfigRecord::acmport);
}
// The record's spare integer after acmport, carried as it is.
int RegGetSpareInt(const RegistrationHandle* h, int32_t* v) {
    return get(h, v, &QVConfigRecord::spare_40);
}

// The null test has to stand here as well as in check: the field argument is formed from h before
// get_text runs. The other text getters follow the same pattern.
int RegGetAcmService(const RegistrationHandle* h, char* text, size_t size) {
    return h ? get_text(h, text, size, h->config.acmservice) : kRegNoHandle;
}
int RegGetAcmProtocol(const RegistrationHandle* h, char* text, size_t size) {
    return h ? get_text(h, text, size, h->config.acmprotocol) : kRegNoHandle;
}
int RegGetActingMasterName(const RegistrationHandle* h, char* text, size_t size) {
    return h ? get_text(h, text, size, h->config.server_name[QV_SLOT_ACTING_MASTER]) : kRegNoHandle;
}
int RegGetActingMasterAddress(const RegistrationHandle* h, char* text, size_t size) {
    return get_address(h, text, size, QV_SLOT_ACTING_MASTER);
}
int RegGetActingSlaveName(RegistrationHandle* h, char* text, size_t size) {
    if (int status =
            h ? get_text(h, text, size, h->config.server_name[QV_SLOT_ACTING_SLAVE]) : kRegNoHandle)
        return status;
    // Reached after a successful copy, so a failed call leaves the cursor alone. The next
    // RegGetNextServerName then returns slot 2.
    h->iServerCount = 2;
    return kRegOk;
}
int RegGetActingSlaveAddress(const RegistrationHandle* h, char* text, size_t size) {
    return get_address(h, text, size, QV_SLOT_ACTING_SLAVE);
}

// The last reachable name repeats with kRegOk, so a caller has to limit its own loop. With the
// cursor at 1 and acmmaxservers 3, successive calls give slots 1, 2, 3, 3.
int RegGetNextServerName(RegistrationHandle* h, char* text, size_t size) {
    if (int status = check(h, text)) return status;
    // The cursor stays inside the four slots whatever the record says.
    int slot = h->iServerCount;
    if (slot < 0 || slot >= kQVConfigServerSlots) slot = QV_SLOT_PRIMARY;
    copy_text(text, size, h->config.server_name[slot], sizeof h->config.server_name[slot]);
    // The second limit holds the cursor at the last slot when the record claims more servers than
    // there are slots: with acmmaxservers 10 it stops at 3.
    if (h->iServerCount < h->config.acmmaxservers && h->iServerCount < kQVConfigServerSlots - 1)
        ++h->iServerCount;
    return kRegOk;
}

int RegGetAgentAddress(const RegistrationHandle* h, uint32_t* v) {
    if (int status = check(h, v)) return status;
    *v = h->agent_address;
    return kRegOk;
}

int RegGetDataDirectory(const RegistrationHandle* h, char* text, size_t size) {
    return h ? get_text(h, text, size, h->data_directory) : kRegNoHandle;
}

int RegCheckHandle(const RegistrationHandle* h) {
    if (!h) return kRegNoHandle;
    return h->IsInitialized ? kRegOk : kRegNotInitialized;
}

// Exactly 1 counts as yes; any other non-zero value is a no. The h test guards the field read,
// which happens before answer looks at the handle.
int RegUsesDes(const RegistrationHandle* h, int* status) {
    return answer(h, status, h && h->config.use_des == 1);
}
int RegIsTrusted(const RegistrationHandle* h, int* status) {
    return answer(h, status, h && h->config.trusted == 1);
}
// Both addresses are compared as stored, so the argument must be in network order too.
int RegIsAgentAddress(const RegistrationHandle* h, uint32_t address, int* status) {
    return answer(h, status, h && h->agent_address == address);
}
