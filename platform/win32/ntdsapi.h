// Directory-service name cracking (NTDSAPI): bind to the directory, translate names between
// formats, release results and bindings.
//
// The directory of the emulated machine is the file $AGENT_ROOT/directory/directory.ini:
//
//   [Service]
//   Bind = 0        ; the error DsBindW returns (0: it binds)
//   Crack = 0       ; the error DsCrackNamesW returns (0: it answers)
//   Items = 1       ; how many result items each answer holds (a misbehaving directory)
//   [Names]
//   alice@corp.example.com = CORP\alice    ; a user principal name and its NT4 account name
//   carol@corp.example.com = status:3      ; a name whose item carries this status
//
// Without the file the machine is in no domain: DsBindW fails with RPC_S_SERVER_UNAVAILABLE. A
// user principal name that [Names] does not list is DS_NAME_ERROR_NOT_FOUND. Only the translation
// from DS_USER_PRINCIPAL_NAME to DS_NT4_ACCOUNT_NAME is known; other pairs give
// DS_NAME_ERROR_NO_MAPPING items.
#pragma once

#include "platform/win32/errors.h"
#include "platform/win32/types.h"

enum DS_NAME_FLAGS : DWORD {
    DS_NAME_NO_FLAGS = 0x0,
    DS_NAME_FLAG_SYNTACTICAL_ONLY = 0x1,
};

enum DS_NAME_FORMAT : DWORD {
    DS_UNKNOWN_NAME = 0,
    DS_FQDN_1779_NAME = 1,
    DS_NT4_ACCOUNT_NAME = 2,
    DS_DISPLAY_NAME = 3,
    DS_UNIQUE_ID_NAME = 6,
    DS_CANONICAL_NAME = 7,
    DS_USER_PRINCIPAL_NAME = 8,
    DS_CANONICAL_NAME_EX = 9,
    DS_SERVICE_PRINCIPAL_NAME = 10,
};

enum DS_NAME_ERROR : DWORD {
    DS_NAME_NO_ERROR = 0,
    DS_NAME_ERROR_RESOLVING = 1,
    DS_NAME_ERROR_NOT_FOUND = 2,
    DS_NAME_ERROR_NOT_UNIQUE = 3,
    DS_NAME_ERROR_NO_MAPPING = 4,
    DS_NAME_ERROR_DOMAIN_ONLY = 5,
    DS_NAME_ERROR_NO_SYNTACTICAL_MAPPING = 6,
    DS_NAME_ERROR_TRUST_REFERRAL = 7,
};

struct DS_NAME_RESULT_ITEMW {
    DWORD status;
    LPWSTR pDomain;
    LPWSTR pName;
};
using PDS_NAME_RESULT_ITEMW = DS_NAME_RESULT_ITEMW*;

struct DS_NAME_RESULTW {
    DWORD cItems;
    PDS_NAME_RESULT_ITEMW rItems;
};
using PDS_NAME_RESULTW = DS_NAME_RESULTW*;

// Binds to the directory; the handle is released with DsUnBindW. Returns ERROR_SUCCESS or an error.
DWORD DsBindW(LPCWSTR domain_controller, LPCWSTR dns_domain, HANDLE* binding);
DWORD DsUnBindW(HANDLE* binding);
// One result item per name, in order; the result is released with DsFreeNameResultW.
DWORD DsCrackNamesW(HANDLE binding, DWORD flags, DS_NAME_FORMAT offered, DS_NAME_FORMAT desired,
                    DWORD count, const LPCWSTR* names, PDS_NAME_RESULTW* result);
void DsFreeNameResultW(PDS_NAME_RESULTW result);
