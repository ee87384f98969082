// The registration handle: the per-run state of hostenroll (who this agent host is, the agent's
// configuration record, the admin session it talks through, where its data lives, the node secret
// shared with the server at an earlier registration) and the registration requests made with it.
//
// Functions return 0 or a status code of the message table (RegStatus): 1001 no handle, 1002 no
// output buffer, 1014 handle not initialised, and the codes listed with each function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "hostenroll/config/qvconf_record.h"
#include "hostenroll/eod/external_object.h"
#include "hostenroll/events/event_messages.h"

inline constexpr size_t kRegHostNameSize = 1024;
inline constexpr size_t kRegAddressTextSize = 64;
inline constexpr size_t kRegDataDirectorySize = 1024;
inline constexpr size_t kNodeSecretSize = 16;
// The node-secret file and its registry seed: 512 bytes, the enciphered node secret at 64 to 79.
inline constexpr size_t kNodeSecretImageSize = 512;
inline constexpr size_t kNodeSecretOffset = 64;

struct RegistrationHandle {
    char agent_host_name[kRegHostNameSize];        // canonical name of this host
    uint32_t agent_address;                        // IPv4, network order
    char agent_address_text[kRegAddressTextSize];  // the same, dotted
    QVConfigRecord config;                         // host byte order, from qvconf.rec
    ExternalObject* session;                       // the admin session; not owned
    char data_directory[kRegDataDirectorySize];    // ends with a backslash
    int32_t IsInitialized;
    int32_t iServerCount;  // cursor of RegGetNextServerName
    int32_t HasNodeSecret;
    uint8_t node_secret[kNodeSecretImageSize];  // the first 16 bytes: the node secret, enciphered
};

// Builds the handle of this host: its canonical name and address (which must resolve back), the
// record from the data directory (the system directory) and the node secret when one exists.
// 1009 no session, 1001 no output pointer, 1012 no memory, 1010 no host name, 1011 no address,
// 1007 record not read, 1013/1017 no usable system directory. On failure no handle is returned.
int RegCreateHandle(ExternalObject* session, RegistrationHandle** out);
// The same for a given host name and dotted address, without look-ups; the node secret from
// node_secret_path when one is given.
int RegCreateHandleFor(ExternalObject* session, RegistrationHandle** out, const char* host_name,
                       const char* address_text, const char* node_secret_path);
// Releases a handle (null is ignored); 0.
int RegFreeHandle(RegistrationHandle* handle);

// Reads or writes qvconf.rec in the data directory; a reader or writer status is reported as event
// 1020 "Message Status: <status>" and returned. 1017 when the path does not fit.
int RegLoadConfigRecord(RegistrationHandle* handle);
int RegWriteConfigRecord(RegistrationHandle* handle);

// The node secret. RegLoadNodeSecret reads the file named by the record's acmservice in the data
// directory; when there is none, the registry value NodeSecret seeds it once (the file is written,
// then the value deleted). 1008 none found; 1015 a file shorter than 512 bytes, a file that cannot
// be written, or an acmservice that is no plain file name.
int RegLoadNodeSecret(RegistrationHandle* handle);
int RegLoadNodeSecretFrom(RegistrationHandle* handle, const char* path);
// 1 when all 512 bytes went to a new file at path (written whole or not at all, owner only).
int RegWriteNodeSecretFile(const uint8_t image[kNodeSecretImageSize], const char* path);
// 1 when the registry value NodeSecret exists and holds exactly 512 bytes.
int RegReadNodeSecretValue(uint8_t image[kNodeSecretImageSize]);
void RegDeleteNodeSecretValue();
int RegHasNodeSecret(const RegistrationHandle* handle);
// Deciphers the node secret into buffer (*length: its capacity going in, at least 16; 16 coming
// out). 1008 when the handle holds none, 1015 when it cannot be deciphered. The caller wipes it.
int RegGetNodeSecret(RegistrationHandle* handle, uint8_t* buffer, size_t* length);

// Refreshes acmmaxretries, acmbasetimeout, trusted, acmport and acmservice from the server
// (requests 16, 15, 21, 19, 20) and sets *changed to 1 when any differs; never clears it.
int RegFetchVolatileFields(RegistrationHandle* handle, int* changed);
// Request 47 with the node-secret authenticator; AgentDBIP is written when it succeeds. 1019 when
// the authenticator cannot be made, the codes of RegGetNodeSecret, or the server's status.
int RegUpdateWithNodeSecret(RegistrationHandle* handle);
// Request 46 (open to all, cipher type use_des); the server's status.
int RegAddAgentHost(RegistrationHandle* handle);
// 1 when AgentDBIP was set to the dotted address under the agent's OASVC key.
int RegWriteAgentDbIp(uint32_t address);
// The verified address of a name ("localhost" for null). 1002 no output, 1011 no verified address.
int RegResolveAddress(const char* name, uint32_t* address);

// Prints the handle (never the node secret); nothing for a null or uninitialised handle.
void RegDumpHandle(const RegistrationHandle* handle, std::FILE* out = stdout);
void RegZeroBytes(void* buffer, size_t length);

// Accessors: 1001 null handle, 1002 null output, 1014 not initialised, then one value. Text
// accessors copy at most size - 1 characters and always terminate.
int RegGetVersion(const RegistrationHandle* handle, int32_t* value);
int RegGetMaxRetries(const RegistrationHandle* handle, int32_t* value);
int RegGetMaxServers(const RegistrationHandle* handle, int32_t* value);
int RegGetBaseTimeout(const RegistrationHandle* handle, int32_t* value);
int RegGetNoBadPrns(const RegistrationHandle* handle, int32_t* value);
int RegGetAcmPort(const RegistrationHandle* handle, int32_t* value);
int RegGetSpareInt(const RegistrationHandle* handle, int32_t* value);
int RegGetAcmService(const RegistrationHandle* handle, char* text, size_t size);
int RegGetAcmProtocol(const RegistrationHandle* handle, char* text, size_t size);
int RegGetActingMasterName(const RegistrationHandle* handle, char* text, size_t size);
int RegGetActingMasterAddress(const RegistrationHandle* handle, char* text, size_t size);
// Also sets iServerCount to 2.
int RegGetActingSlaveName(RegistrationHandle* handle, char* text, size_t size);
int RegGetActingSlaveAddress(const RegistrationHandle* handle, char* text, size_t size);
// The name of the slot iServerCount points at; the cursor then moves on while it is below
// acmmaxservers and below the last slot.
int RegGetNextServerName(RegistrationHandle* handle, char* text, size_t size);
int RegGetAgentAddress(const RegistrationHandle* handle, uint32_t* value);
int RegGetDataDirectory(const RegistrationHandle* handle, char* text, size_t size);
// 0 for an initialised handle, 1014 otherwise (1001 for null).
int RegCheckHandle(const RegistrationHandle* handle);
// Yes-or-no questions: *status 0, or 1001/1014 with the answer 0; without a status pointer, 0.
int RegUsesDes(const RegistrationHandle* handle, int* status);
int RegIsTrusted(const RegistrationHandle* handle, int* status);
int RegIsAgentAddress(const RegistrationHandle* handle, uint32_t address, int* status);

// The 8-byte key of the node-secret cipher: the build setting NODE_SECRET_KEY, whose default is the
// key existing node-secret files were written with.
std::span<const uint8_t, 8> RegNodeSecretKey();
