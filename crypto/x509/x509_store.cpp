// The trust store: its table of certificates keyed by subject, additions and look-ups under the
// store's lock (id 11), the lookup list and the default and given locations.
#include "common/err/err.h"
#include "common/lhash/lhash.h"
#include "common/os/lock/lock.h"
#include "common/stack/ptr_stack.h"
#include "crypto/x509/x509_local.h"
#include "crypto/x509/x509_store.h"

namespace {

// Stores keep no registered extra-data slots of their own; the class exists for their extra data.
PTR_STACK* g_store_ex_slots = nullptr;

// Must agree with object_compare: certificates with equal subjects need equal hashes, or a look-up
// would miss them. Other types share hash 0.
uint32_t object_hash(const void* item) {
    const auto* object = static_cast<const STORE_OBJECT*>(item);
    return object->type == X509_LU_X509 ? X509_NAME_md5_hash(X509_get_subject(object->x509)) : 0;
}

// Only the subject counts, so two different certificates with the same subject are one key to the
// table. Objects of one non-certificate type all compare equal.
int object_compare(const void* a, const void* b) {
    const auto* oa = static_cast<const STORE_OBJECT*>(a);
    const auto* ob = static_cast<const STORE_OBJECT*>(b);
    if (oa->type != ob->type) return oa->type - ob->type;
    if (oa->type != X509_LU_X509) return 0;
    return X509_compare_subjects(oa->x509, ob->x509);
}

void release_object(void* item) {
    auto* object = static_cast<STORE_OBJECT*>(item);
    STORE_OBJECT_release_contents(object);
    MEM_free(object);
}

// Runs a look-up of the table with a stub certificate whose subject is the name.
template <class Use>
auto with_stub(int type, const X509_NAME* name, Use use) {
    // The stub lives on this stack frame and has nothing but its subject set, which is all that
    // object_hash and object_compare are given to work on. The key must not be kept after use
    // returns; the const_cast only fits the field's type.
    X509_CINF body{};
    body.subject = const_cast<X509_NAME*>(name);
    X509 stub{};
    stub.body = &body;
    STORE_OBJECT key{type, &stub};
    return use(key);
}

class StoreLock {
public:
    // The lock is one id shared by all stores, not one per store. The unlock mode is kept because
    // read and write locks are released with different modes.
    StoreLock(int lock_mode, int unlock_mode) : unlock_(unlock_mode) { LOCK_apply(lock_mode, LOCK_X509_STORE); }
    ~StoreLock() { LOCK_apply(unlock_, LOCK_X509_STORE); }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    int unlock_;
};

struct ReadLock : StoreLock {
    ReadLock() : StoreLock(LOCK_READ_LOCK, LOCK_READ_UNLOCK) {}
};
struct WriteLock : StoreLock {
    WriteLock() : StoreLock(LOCK_WRITE_LOCK, LOCK_WRITE_UNLOCK) {}
};

}  // namespace

// Returns the table's own entry without adding a reference, so the caller must hold the lock and
// take a reference before letting go of it.
STORE_OBJECT* STORE_OBJECT_lookup_cached(LHASH* table, int type, const X509_NAME* name) {
    if (!table || !name) return nullptr;
    return with_stub(type, name, [&](STORE_OBJECT& key) { return static_cast<STORE_OBJECT*>(LHASH_retrieve(table, &key)); });
}

void STORE_OBJECT_add_reference(STORE_OBJECT* object) {
    if (object && object->type == X509_LU_X509) X509_reference_inc(object->x509);
}

// Gives back the certificate reference but not the STORE_OBJECT itself, so it also suits objects
// on the stack, such as one filled by X509_STORE_find_by_subject.
void STORE_OBJECT_release_contents(STORE_OBJECT* object) {
    if (object && object->type == X509_LU_X509) X509_RELEASE(object->x509);
}

X509_STORE* X509_STORE_create() {
    auto* store = static_cast<X509_STORE*>(MEM_alloc(sizeof(X509_STORE)));
    if (!store) return nullptr;
    *store = X509_STORE{};
    store->cache = 1;
    store->references = 1;
    store->objects = LHASH_new(object_hash, object_compare);
    store->lookups = PTR_STACK_new(nullptr);
    if (!store->objects || !store->lookups) {
        LHASH_free(store->objects);
        PTR_STACK_free(store->lookups);
        MEM_free(store);
        return nullptr;
    }
    // Set up last, so the failure path above has no extra data to undo.
    EX_DATA_new(g_store_ex_slots, store, &store->ex_data);
    return store;
}

void X509_STORE_release(X509_STORE* store) {
    if (!store) return;
    // Lookups go first, while the table and extra data they can reach through their store pointer
    // still exist.
    for (int i = 0; i < PTR_STACK_count(store->lookups); ++i) {
        auto* lookup = static_cast<CERT_LOOKUP*>(PTR_STACK_value(store->lookups, i));
        CERT_LOOKUP_stop(lookup);
        CERT_LOOKUP_release(lookup);
    }
    PTR_STACK_free(store->lookups);
    EX_DATA_free(g_store_ex_slots, store, &store->ex_data);
    // Frees the entries but leaves the table pointing at them, so the table has to be freed right
    // after, with no look-up in between.
    LHASH_for_each(store->objects, release_object);
    LHASH_free(store->objects);
    MEM_free(store);
}

int X509_STORE_ADD_CERT(X509_STORE* store, X509* x) {
    if (!store || !x) return 0;
    // Allocation happens before the lock is taken and errors are queued after it is released,
    // which keeps the locked section short.
    auto* object = static_cast<STORE_OBJECT*>(MEM_alloc(sizeof(STORE_OBJECT)));
    if (!object) {
        x509_error(X509_F_X509_STORE_ADD_CERT, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    *object = STORE_OBJECT{X509_LU_X509, x};
    int result = 0;
    int reason = 0;
    {
        WriteLock lock;
        // The match is by subject, so a renewed certificate under the same name is refused while
        // the older one is in the table.
        if (LHASH_retrieve(store->objects, object)) {
            reason = X509_R_CERT_ALREADY_IN_HASH_TABLE;
        } else {
            X509_reference_inc(x);
            LHASH_insert(store->objects, object);
            // LHASH_insert reports a lack of memory through the error field, so the entry and the
            // reference just taken are both undone here.
            if (store->objects->error) {
                LHASH_delete(store->objects, object);
                X509_RELEASE(x);
                reason = ERR_R_MALLOC_FAILURE;
            } else {
                result = 1;
            }
        }
    }
    if (!result) {
        // The table does not hold the object on this path, and any reference taken was given back,
        // so only the bare object is left to free.
        MEM_free(object);
        x509_error(X509_F_X509_STORE_ADD_CERT, reason);
    }
    return result;
}

// The store only borrows the pointer: X509_STORE_release does not free it, so its owner must keep
// it valid as long as the store uses it.
int X509_STORE_set_meth_data(X509_STORE* store, void* data) {
    if (store) store->meth_data = data;
    return 1;
}

void* X509_STORE_get_meth_data(const X509_STORE* store) { return store ? store->meth_data : nullptr; }

CERT_LOOKUP* X509_STORE_lookup_for(X509_STORE* store, const CERT_LOOKUP_METHOD* method) {
    if (!store) return nullptr;
    for (int i = 0; i < PTR_STACK_count(store->lookups); ++i) {
        auto* lookup = static_cast<CERT_LOOKUP*>(PTR_STACK_value(store->lookups, i));
        // Methods are compared by address, so repeated calls with the same method table get the
        // same lookup.
        if (lookup->method == method) return lookup;
    }
    CERT_LOOKUP* lookup = CERT_LOOKUP_create(method);
    if (!lookup) return nullptr;
    lookup->store = store;
    // After a successful push the list owns the lookup and X509_STORE_release frees it; until then
    // it must be released here.
    if (!PTR_STACK_push(store->lookups, lookup)) {
        CERT_LOOKUP_release(lookup);
        return nullptr;
    }
    return lookup;
}

int X509_STORE_add_default_lookups(X509_STORE* store) {
    CERT_LOOKUP* file = X509_STORE_lookup_for(store, CERT_LOOKUP_file_method());
    if (!file) return 0;
    // The result is ignored, as is that of the directory command below, so missing default
    // locations do not make the call fail.
    CERT_LOOKUP_command(file, X509_L_FILE_LOAD, nullptr, X509_FILETYPE_DEFAULT, nullptr);
    CERT_LOOKUP* dir = X509_STORE_lookup_for(store, CERT_LOOKUP_dir_method());
    if (!dir) return 0;
    CERT_LOOKUP_command(dir, X509_L_ADD_DIR, nullptr, X509_FILETYPE_DEFAULT, nullptr);
    // Empties the whole queue, including errors that were there before this call.
    ERR_clear_queue();
    return 1;
}

int X509_LOAD_LOCATIONS(X509_STORE* store, const char* file, const char* directories) {
    if (!file && !directories) {
        x509_error(X509_F_X509_LOAD_LOCATIONS, X509_R_LOCATION_IS_NOT_SPECIFIED);
        return 0;
    }
    int file_result = 0, dir_result = 0;
    if (file) {
        CERT_LOOKUP* lookup = X509_STORE_lookup_for(store, CERT_LOOKUP_file_method());
        if (!lookup) return 0;
        file_result = CERT_LOOKUP_command(lookup, X509_L_FILE_LOAD, file, X509_FILETYPE_PEM, nullptr);
    }
    if (directories) {
        CERT_LOOKUP* lookup = X509_STORE_lookup_for(store, CERT_LOOKUP_dir_method());
        if (!lookup) return 0;
        dir_result = CERT_LOOKUP_command(lookup, X509_L_ADD_DIR, directories, X509_FILETYPE_PEM, nullptr);
    }
    // One success is enough: with file_result 0 and dir_result 1 the answer is 1.
    return file_result == 1 || dir_result == 1 ? 1 : 0;
}

int X509_STORE_find_by_subject(X509_STORE_CTX* ctx, int type, const X509_NAME* name, STORE_OBJECT* out) {
    if (!ctx || !ctx->store || !name || !out) return 0;
    X509_STORE* store = ctx->store;
    {
        // Found in the table: the reference is taken while the store is locked.
        ReadLock lock;
        // The lock ends with this block, before any lookup is asked, so that a lookup can add
        // certificates through X509_STORE_ADD_CERT, which takes the write lock.
        if (STORE_OBJECT* cached = STORE_OBJECT_lookup_cached(store->objects, type, name)) {
            *out = *cached;
            STORE_OBJECT_add_reference(out);
            return type;
        }
    }
    STORE_OBJECT found{0, nullptr};
    int result = 0;
    const int count = PTR_STACK_count(store->lookups);
    // Resumes at the lookup that asked for a retry. If lookup 1 of three answers -1,
    // current_method becomes 1, and the next call tries the table again and then starts at 1,
    // skipping lookup 0.
    for (int i = ctx->current_method < 0 ? 0 : ctx->current_method; i < count; ++i) {
        auto* lookup = static_cast<CERT_LOOKUP*>(PTR_STACK_value(store->lookups, i));
        const int answer = CERT_LOOKUP_find_by_subject(lookup, type, name, &found);
        if (answer < 0) {
            ctx->current_method = i;
            return -1;
        }
        if (answer != 0) {
            result = answer;
            break;
        }
    }
    // Found or not, the search is over, so the next one starts from the first lookup.
    ctx->current_method = 0;
    if (result == 0) return 0;
    *out = found;
    // The caller gets a reference of its own and gives it back with STORE_OBJECT_release_contents.
    STORE_OBJECT_add_reference(out);
    return result;
}
