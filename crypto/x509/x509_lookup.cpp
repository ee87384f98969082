// The two lookup methods of the trust store: a certificate file read whole into the table, and hashed
// certificate directories whose files are named after the subject's hash ("<dir>/<hash>.<k>", k from
// 0 until a file is missing), read when a subject is asked for.
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/bio/bio.h"
#include "common/buffer/buf_mem.h"
#include "common/lhash/lhash.h"
#include "common/os/lock/lock.h"
#include "crypto/pem/pem.h"
#include "crypto/x509/x509_local.h"
#include "crypto/x509/x509_store.h"

namespace {

// Feeds certificates from disk into a store's table through two sets of callbacks. A lookup is
// made by CERT_LOOKUP_create with one of the method tables, and the CERT_LOOKUP functions then
// dispatch through it, with fixed answers where a callback is absent. The file method loads at
// command time; the directory method just records directories in DIR_CTRL and reads files when
// GET_CERT_BY_SUBJECT is called. Both load through X509_LOAD_CERT_FILE, which needs lookup->store
// to be set first.
constexpr char kDefaultDir[] = "/usr/local/ssl/certs";
constexpr char kDefaultFile[] = "/usr/local/ssl/cert.pem";
constexpr char kDirEnv[] = "SSL_CERT_DIR";
constexpr char kFileEnv[] = "SSL_CERT_FILE";
constexpr int kDirGrowth = 10;

CERT_DIR_RECORD* dir_record(CERT_LOOKUP* lookup) { return static_cast<CERT_DIR_RECORD*>(lookup->method_data); }

// Hangs the record on the lookup only when it is complete, so after a failure CERT_LOOKUP_create
// has nothing but the lookup itself to free.
int dir_new(CERT_LOOKUP* lookup) {
    auto* record = static_cast<CERT_DIR_RECORD*>(MEM_alloc(sizeof(CERT_DIR_RECORD)));
    if (!record) return 0;
    *record = CERT_DIR_RECORD{};
    record->name_buffer = BUF_MEM_new();
    if (!record->name_buffer) {
        MEM_free(record);
        return 0;
    }
    lookup->method_data = record;
    return 1;
}

void dir_free(CERT_LOOKUP* lookup) {
    CERT_DIR_RECORD* record = dir_record(lookup);
    if (!record) return;
    // Only the first count slots were filled; the rest of the capacity was never set.
    for (int i = 0; i < record->count; ++i) MEM_free(record->directories[i]);
    MEM_free(record->directories);
    MEM_free(record->file_types);
    BUF_MEM_release(record->name_buffer);
    MEM_free(record);
    lookup->method_data = nullptr;
}

const CERT_LOOKUP_METHOD kDirMethod = {
    "Load certs from files in a directory", dir_new, dir_free, nullptr, nullptr, DIR_CTRL, GET_CERT_BY_SUBJECT,
    nullptr, nullptr, nullptr,
};

// Without a get_by_subject callback, CERT_LOOKUP_find_by_subject answers 0 for this method: its
// certificates are found in the store's table, where the load put them.
const CERT_LOOKUP_METHOD kFileMethod = {
    "Load file into cache", nullptr, nullptr, nullptr, nullptr, BY_FILE_CTRL, nullptr, nullptr, nullptr, nullptr,
};

// Grows both arrays of the record by kDirGrowth entries; the record is unchanged on failure.
bool grow_record(CERT_DIR_RECORD* record) {
    const int capacity = record->capacity + kDirGrowth;
    auto* directories = static_cast<char**>(MEM_alloc(sizeof(char*) * static_cast<size_t>(capacity)));
    auto* types = static_cast<int*>(MEM_alloc(sizeof(int) * static_cast<size_t>(capacity)));
    if (!directories || !types) {
        MEM_free(directories);
        MEM_free(types);
        return false;
    }
    for (int i = 0; i < record->count; ++i) {
        // Only the pointers move; the strings stay where they are, so just the old arrays are
        // freed below.
        directories[i] = record->directories[i];
        types[i] = record->file_types[i];
    }
    MEM_free(record->directories);
    MEM_free(record->file_types);
    record->directories = directories;
    record->file_types = types;
    record->capacity = capacity;
    return true;
}

}  // namespace

const CERT_LOOKUP_METHOD* CERT_LOOKUP_dir_method() { return &kDirMethod; }
const CERT_LOOKUP_METHOD* CERT_LOOKUP_file_method() { return &kFileMethod; }
const char* X509_default_cert_dir() { return kDefaultDir; }
const char* X509_default_cert_file() { return kDefaultFile; }
const char* X509_default_cert_dir_env() { return kDirEnv; }
const char* X509_default_cert_file_env() { return kFileEnv; }

// ---------------------------------------------------------------------------------------------
// Lookups

CERT_LOOKUP* CERT_LOOKUP_create(const CERT_LOOKUP_METHOD* method) {
    auto* lookup = static_cast<CERT_LOOKUP*>(MEM_alloc(sizeof(CERT_LOOKUP)));
    if (!lookup) return nullptr;
    *lookup = CERT_LOOKUP{};
    lookup->method = method;
    // new_item runs with method already set. If it fails, the method's free is not called, so
    // new_item has to clean up after itself.
    if (method && method->new_item && !method->new_item(lookup)) {
        MEM_free(lookup);
        return nullptr;
    }
    return lookup;
}

void CERT_LOOKUP_release(CERT_LOOKUP* lookup) {
    if (!lookup) return;
    if (lookup->method && lookup->method->free) lookup->method->free(lookup);
    MEM_free(lookup);
}

int CERT_LOOKUP_stop(CERT_LOOKUP* lookup) {
    if (!lookup || !lookup->method) return 0;
    return lookup->method->shutdown ? lookup->method->shutdown(lookup) : 1;
}

int CERT_LOOKUP_command(CERT_LOOKUP* lookup, int command, const char* argument, int32_t file_type, char** out) {
    if (!lookup || !lookup->method) return -1;
    // A method without ctrl answers 1 to any command, while a missing lookup or method gives -1.
    return lookup->method->ctrl ? lookup->method->ctrl(lookup, command, argument, file_type, out) : 1;
}

int CERT_LOOKUP_find_by_subject(CERT_LOOKUP* lookup, int type, const X509_NAME* name, STORE_OBJECT* out) {
    // skip turns a lookup off for searches without removing it.
    if (!lookup || !lookup->method || !lookup->method->get_by_subject || lookup->skip) return 0;
    return lookup->method->get_by_subject(lookup, type, name, out);
}

// ---------------------------------------------------------------------------------------------
// Hashed directories

int DIR_CTRL(CERT_LOOKUP* lookup, int command, const char* argument, int32_t file_type, char**) {
    if (command != X509_L_ADD_DIR) return 0;
    CERT_DIR_RECORD* record = dir_record(lookup);
    // With an explicit type the argument is the directory list; with the default type the argument
    // is ignored and the built-in directory and SSL_CERT_DIR are used, both as PEM.
    if (file_type != X509_FILETYPE_DEFAULT) return ADD_CERT_DIR(record, argument, file_type);
    if (!ADD_CERT_DIR(record, kDefaultDir, X509_FILETYPE_PEM)) {
        x509_error(X509_F_DIR_CTRL, X509_R_LOADING_CERT_DIR);
        return 0;
    }
    return ADD_CERT_DIR(record, std::getenv(kDirEnv), X509_FILETYPE_PEM);
}

// Splits the list at semicolons and records the directories not yet known, so "/a;/b;/a" adds /a
// and /b. A directory listed again keeps its first file type. If memory runs out, those already
// added stay.
int ADD_CERT_DIR(CERT_DIR_RECORD* record, const char* list, int file_type) {
    if (!record || !list || !*list) return 0;
    const char* p = list;
    for (;;) {
        const char* end = std::strchr(p, ';');
        const size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
        // An empty piece, as in "/a;;/b", counts as known and is skipped.
        bool known = length == 0;
        // The lengths are compared too, because strncmp over the length of "/certs" alone would
        // also match a recorded "/certs2".
        for (int i = 0; i < record->count && !known; ++i)
            known = std::strlen(record->directories[i]) == length && std::strncmp(record->directories[i], p, length) == 0;
        if (!known) {
            if (record->count + 1 > record->capacity && !grow_record(record)) {
                x509_error(X509_F_ADD_CERT_DIR, ERR_R_MALLOC_FAILURE);
                return 0;
            }
            auto* copy = static_cast<char*>(MEM_alloc(length + 1));
            if (!copy) return 0;
            std::memcpy(copy, p, length);
            copy[length] = '\0';
            record->directories[record->count] = copy;
            record->file_types[record->count] = file_type;
            // Counted last, when both arrays hold the entry, so dir_free never meets an unset
            // pointer.
            ++record->count;
        }
        if (!end) return 1;
        p = end + 1;
    }
}

// Loads the files that match the name's hash, directory by directory, searches the store's table
// after each directory and stops once the subject is there. For a CRL no file is read, only the
// table is searched.
int GET_CERT_BY_SUBJECT(CERT_LOOKUP* lookup, int type, const X509_NAME* name, STORE_OBJECT* out) {
    if (!name) return 0;
    if (type != X509_LU_X509 && type != X509_LU_CRL) {
        x509_error(X509_F_GET_CERT_BY_SUBJECT, X509_R_WRONG_LOOKUP_TYPE);
        return 0;
    }
    CERT_DIR_RECORD* record = dir_record(lookup);
    if (!record || !lookup->store) return 0;
    BUF_MEM* path = BUF_MEM_new();
    if (!path) {
        x509_error(X509_F_GET_CERT_BY_SUBJECT, ERR_R_BUF_LIB);
        return 0;
    }
    // Releases the path buffer on every return below.
    struct PathOwner {
        BUF_MEM* buf;
        ~PathOwner() { BUF_MEM_release(buf); }
    } owner{path};
    const uint32_t hash = X509_NAME_md5_hash(name);
    for (int d = 0; d < record->count; ++d) {
        const char* directory = record->directories[d];
        // "<dir>/" + 8 hexadecimal digits + "." + the sequence number + the terminator.
        const size_t room = std::strlen(directory) + 32;
        if (room > INT32_MAX || BUF_MEM_grow(path, static_cast<int>(room)) != static_cast<int>(room)) {
            x509_error(X509_F_GET_CERT_BY_SUBJECT, ERR_R_MALLOC_FAILURE);
            return 0;
        }
        // Names with the same hash share the stem, hence the counter. The stem is padded to eight
        // digits, so a hash of 0xbeef is written 0000beef. A file that does not load also ends the
        // sequence, but the table is still searched.
        for (int k = 0;; ++k) {
            std::snprintf(path->data, room, "%s/%08" PRIx32 ".%s%d", directory, hash, "", k);
            struct stat info;
            if (::stat(path->data, &info) != 0) break;
            if (type == X509_LU_X509 && X509_LOAD_CERT_FILE(lookup, path->data, record->file_types[d]) == 0) break;
        }
        // The lock covers the search and the copy to *out, since found points into the table and
        // must not be used once others can change it.
        LOCK_apply(LOCK_READ_LOCK, LOCK_X509_STORE);
        STORE_OBJECT* found = STORE_OBJECT_lookup_cached(lookup->store->objects, type, name);
        if (found) *out = *found;
        LOCK_apply(LOCK_READ_UNLOCK, LOCK_X509_STORE);
        if (found) return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Certificate files

int BY_FILE_CTRL(CERT_LOOKUP* lookup, int command, const char* argument, int32_t file_type, char**) {
    if (command != X509_L_FILE_LOAD) return 0;
    // The loader's count is reduced to 1 or 0. A null argument gives 1, as the loader treats no
    // path as nothing to do.
    if (file_type != X509_FILETYPE_DEFAULT) return X509_LOAD_CERT_FILE(lookup, argument, file_type) > 0 ? 1 : 0;
    // The default file, then the file the environment names; either one loading is enough, so that the
    // variable works where the default file does not exist.
    const int from_default = X509_LOAD_CERT_FILE(lookup, kDefaultFile, X509_FILETYPE_PEM);
    const char* named = std::getenv(kFileEnv);
    const int from_named = named ? X509_LOAD_CERT_FILE(lookup, named, X509_FILETYPE_PEM) : 0;
    if (from_default > 0 || from_named > 0) return 1;
    x509_error(X509_F_BY_FILE_CTRL, X509_R_LOADING_DEFAULTS);
    return 0;
}

// Returns the number of certificates added from a PEM file, or the result of adding the one
// certificate read from a DER file; 0 means failure.
int X509_LOAD_CERT_FILE(CERT_LOOKUP* lookup, const char* path, int file_type) {
    if (!path) return 1;
    if (!lookup || !lookup->store) return 0;
    if (file_type != X509_FILETYPE_PEM && file_type != X509_FILETYPE_ASN1) {
        x509_error(X509_F_X509_LOAD_CERT_FILE, X509_R_BAD_X509_FILETYPE);
        return 0;
    }
    BIO* in = BIO_new(BIO_file_method());
    if (!in || BIO_ctrl(in, BIO_CTRL_OPEN_FILE, BIO_FP_READ | BIO_CLOSE, const_cast<char*>(path)) <= 0) {
        BIO_release(in);
        x509_error(X509_F_X509_LOAD_CERT_FILE, ERR_R_SYS_LIB);
        return 0;
    }
    X509_STORE* store = lookup->store;
    int count = 0;
    if (file_type == X509_FILETYPE_PEM) {
        for (;;) {
            X509* x = X509_read_pem_bio(in, nullptr, nullptr);
            if (!x) {
                if (count > 0 && ERR_GET_REASON(ERR_peek_oldest()) == PEM_R_NO_START_LINE) {
                    ERR_clear_queue();
                } else {
                    x509_error(X509_F_X509_LOAD_CERT_FILE, ERR_R_PEM_LIB);
                    count = 0;
                }
                break;
            }
            X509_set_meth_data(x, store->meth_data);
            const int added = X509_STORE_ADD_CERT(store, x);
            // The loader gives up its own hold whether or not the add worked, so the store has to
            // keep a reference of its own.
            X509_RELEASE(x);
            if (!added) {
                // Certificates added before the failure stay in the store although the result is
                // 0.
                count = 0;
                break;
            }
            ++count;
        }
    } else {
        X509* x = X509_read_der_bio(in, nullptr);
        if (x) {
            count = X509_STORE_ADD_CERT(store, x);
            X509_RELEASE(x);
        } else {
            x509_error(X509_F_X509_LOAD_CERT_FILE, ERR_R_ASN1_LIB);
        }
    }
    BIO_release(in);
    return count;
}
