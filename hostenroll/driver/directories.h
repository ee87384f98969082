// Where hostenroll keeps its data and where it finds the trusted server certificate.
#pragma once

// The Windows system directory (no trailing backslash), fetched once; empty when the system does
// not give it.
const char* RegGetSystemDirectory();

// The certificate directory: the agent's InstallPath (from its Common key, or from the same key
// under the former company name) without a trailing backslash, plus "\Enrolware"; the system
// directory when no install path is registered or the result would not fit MAX_PATH.
const char* RegGetCertDirectory();
