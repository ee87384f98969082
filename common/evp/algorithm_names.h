// Short and long names of the identifiers that the envelope registers (the digests, the ciphers
// and the signature algorithms paired with the digests), as the object identifier table names
// them. The registry takes its names from here.
#pragma once

struct EVP_ALGORITHM_NAMES {
    int nid;
    const char* short_name;
    const char* long_name;
};

// The row of an identifier, or null when the envelope has no name for it.
const EVP_ALGORITHM_NAMES* EVP_algorithm_names(int nid);
