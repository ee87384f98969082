// The trust store: one certificate per subject, look-ups that add a reference, the store's lock taken
// by additions and look-ups, certificate files (PEM and DER), hashed directories named after the
// subject hash, the locations and the defaults with SSL_CERT_FILE and SSL_CERT_DIR.
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/lhash/lhash.h"
#include "common/os/lock/lock.h"
#include "common/stack/ptr_stack.h"
#include "crypto/x509/x509_store.h"
#include "tests/tlsfoundation/x509/x509_test_support.h"

namespace {

using namespace x509_test;

// Exercises the certificate store through its public calls and checks return codes, reference
// counts, the object table and the error queue. A test creates a store behind an owning handle,
// fills it directly or through a file or directory lookup, then searches it by subject or verifies
// a leaf whose root only the store can supply. Files needed on disk go into a temporary folder,
// under subject-hash names where the directory lookup has to find them. The error queue carries
// over from step to step, so tests drain or clear it between provoked failures.
struct StoreRelease {
    void operator()(X509_STORE* s) const { X509_STORE_release(s); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreRelease>;

// A temporary folder of the test's own, removed with its files.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/x509-store-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() {
        // rmdir removes only an empty directory, so the files go first. A file created in the
        // folder by other means than write() would keep the folder in place.
        for (const std::string& f : files_) std::remove(f.c_str());
        ::rmdir(path_.c_str());
    }
    const std::string& path() const { return path_; }
    std::string write(const std::string& name, const Bytes& bytes) {
        const std::string file = path_ + "/" + name;
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // file is complete before its path is returned to a caller that reads it.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        files_.push_back(file);
        return file;
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

std::string hashed_name(const X509* x, int k) {
    char name[32];
    // Eight lower-case hex digits with leading zeros, a dot and the sequence number: hash 0x1a2b
    // with k = 1 gives "00001a2b.1". Even with the longest int the name stays below 32 characters.
    std::snprintf(name, sizeof name, "%08" PRIx32 ".%d", X509_NAME_md5_hash(X509_get_subject(x)), k);
    return name;
}

class TrustStore : public ToolkitTest {
protected:
    // Verifies the leaf below the intermediate with the store: 1, 0 or -1.
    int verify_leaf(X509_STORE* store) {
        // Only the leaf and the intermediate are supplied here, so the result depends on whether
        // the store can produce the root.
        CertPtr leaf = load_cert("leaf.der"), inter = load_cert("inter.der");
        PTR_STACK* chain = PTR_STACK_new(nullptr);
        PTR_STACK_push(chain, leaf.get());
        PTR_STACK_push(chain, inter.get());
        X509_STORE_CTX ctx;
        X509_STORE_CTX_prepare(&ctx, store, leaf.get(), chain);
        const int result = X509_verify_cert(&ctx);
        // The context was given borrowed pointers, so it is reset while the stack and both
        // certificates still exist. The stack is freed next, and the handles release the
        // certificates last, on return.
        X509_STORE_CTX_reset(&ctx);
        PTR_STACK_free(chain);
        return result;
    }
    // A hit carries a reference that the caller gives back with STORE_OBJECT_release_contents. On
    // a miss the object keeps its initial null pointer, and the optional result receives the raw
    // return code.
    STORE_OBJECT find(X509_STORE* store, const X509_NAME* name, int* result = nullptr) {
        X509_STORE_CTX ctx;
        // No certificate or chain is set, because the context only carries the store into the
        // search.
        X509_STORE_CTX_prepare(&ctx, store, nullptr, nullptr);
        STORE_OBJECT found{0, nullptr};
        const int r = X509_STORE_find_by_subject(&ctx, X509_LU_X509, name, &found);
        if (result) *result = r;
        X509_STORE_CTX_reset(&ctx);
        return found;
    }
};

TEST_F(TrustStore, OneCertificatePerSubject) {
    StorePtr store(X509_STORE_create());
    CertPtr root = load_cert("root.der");
    ASSERT_EQ(X509_STORE_ADD_CERT(store.get(), root.get()), 1);
    // One reference belongs to the handle and one to the store.
    EXPECT_EQ(root->references, 2);
    EXPECT_EQ(X509_STORE_ADD_CERT(store.get(), root.get()), 0);
    EXPECT_TRUE(has_error(drain_errors(), ERR_LIB_X509, X509_F_X509_STORE_ADD_CERT, X509_R_CERT_ALREADY_IN_HASH_TABLE));
    // The refused addition must not keep a reference, so the count is still 2.
    EXPECT_EQ(root->references, 2);
    // Another certificate with the same subject is refused too.
    CertPtr again = load_cert("root.der");
    // This is a separate object decoded from the same file, so the refusal cannot rest on
    // comparing pointers.
    EXPECT_EQ(X509_STORE_ADD_CERT(store.get(), again.get()), 0);
    EXPECT_EQ(LHASH_num_items(store->objects), 1u);
    EXPECT_EQ(X509_STORE_ADD_CERT(store.get(), nullptr), 0);
    ERR_clear_queue();
}

TEST_F(TrustStore, LookUpsAddAReferenceForTheCaller) {
    StorePtr store(X509_STORE_create());
    CertPtr root = load_cert("root.der"), leaf = load_cert("leaf.der");
    X509_STORE_ADD_CERT(store.get(), root.get());
    // Starts at a value that neither search below is expected to return, which shows that the code
    // was really written.
    int result = -5;
    STORE_OBJECT found = find(store.get(), X509_get_subject(root.get()), &result);
    // A hit returns the type that was found, not a plain success flag.
    EXPECT_EQ(result, X509_LU_X509);
    EXPECT_EQ(found.x509, root.get());
    // Handle, store and the found object hold one reference each. Releasing the found object
    // brings the count back to 2.
    EXPECT_EQ(root->references, 3);
    STORE_OBJECT_release_contents(&found);
    EXPECT_EQ(root->references, 2);
    found = find(store.get(), X509_get_subject(leaf.get()), &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(found.x509, nullptr);
    // This call hands back the table's own entry, which is read in place and not released.
    EXPECT_EQ(STORE_OBJECT_lookup_cached(store->objects, X509_LU_X509, X509_get_subject(root.get()))->x509, root.get());
    // The type takes part in the match: the same subject asked for as a CRL finds nothing although
    // the certificate is there.
    EXPECT_EQ(STORE_OBJECT_lookup_cached(store->objects, X509_LU_CRL, X509_get_subject(root.get())), nullptr);
}

// Records the store's lock calls.
std::vector<int> g_store_lock_modes;
// Calls for other lock ids are ignored, so locks taken elsewhere in the library do not disturb the
// expected lists. Nothing is really locked, which is enough for a test on one thread.
int recording_lock(int mode, int id, const char*, int) {
    if (id == LOCK_X509_STORE) g_store_lock_modes.push_back(mode);
    return 1;
}

TEST_F(TrustStore, AdditionsAndLookUpsTakeTheStoreLock) {
    StorePtr store(X509_STORE_create());
    CertPtr root = load_cert("root.der");
    g_store_lock_modes.clear();
    // Installed after the store and the certificate exist, so that only the addition and the
    // look-up are recorded.
    LOCK_set_lock_cb(recording_lock);
    X509_STORE_ADD_CERT(store.get(), root.get());
    // Copied because the global list is cleared for the look-up that follows.
    const std::vector<int> add = g_store_lock_modes;
    g_store_lock_modes.clear();
    STORE_OBJECT found = find(store.get(), X509_get_subject(root.get()));
    const std::vector<int> look_up = g_store_lock_modes;
    LOCK_set_lock_cb(nullptr);
    STORE_OBJECT_release_contents(&found);
    // The whole list is compared, so a second acquisition, a missing unlock or the wrong mode
    // would fail the test. Additions need the write lock, look-ups only the read lock.
    EXPECT_EQ(add, (std::vector<int>{LOCK_WRITE_LOCK, LOCK_WRITE_UNLOCK}));
    EXPECT_EQ(look_up, (std::vector<int>{LOCK_READ_LOCK, LOCK_READ_UNLOCK}));
}

TEST_F(TrustStore, DirectoryListsSkipEmptyAndKnownEntries) {
    CERT_LOOKUP* lookup = CERT_LOOKUP_create(CERT_LOOKUP_dir_method());
    ASSERT_NE(lookup, nullptr);
    auto* record = static_cast<CERT_DIR_RECORD*>(lookup->method_data);
    // The empty pieces between the two semicolons and after the last one give no entry, which
    // leaves "a" and "b".
    EXPECT_EQ(ADD_CERT_DIR(record, "a;;b;", X509_FILETYPE_PEM), 1);
    ASSERT_EQ(record->count, 2);
    EXPECT_STREQ(record->directories[0], "a");
    EXPECT_STREQ(record->directories[1], "b");
    // A directory already listed counts as success but is not added again, and its first file type
    // stays even though another one is given here.
    EXPECT_EQ(ADD_CERT_DIR(record, "a", X509_FILETYPE_ASN1), 1);
    EXPECT_EQ(record->count, 2);
    EXPECT_EQ(record->file_types[0], X509_FILETYPE_PEM);
    // An empty or null list is an error, unlike an empty piece inside a list.
    EXPECT_EQ(ADD_CERT_DIR(record, "", X509_FILETYPE_PEM), 0);
    EXPECT_EQ(ADD_CERT_DIR(record, nullptr, X509_FILETYPE_PEM), 0);
    // The arrays grow by ten entries at a time.
    std::string many;
    // Adds dir0 to dir24 to the two entries present: 27 in all, so the capacity steps from 10
    // through 20 to 30, and dir24 lands at index 2 + 24 = 26.
    for (int i = 0; i < 25; ++i) many += "dir" + std::to_string(i) + ";";
    EXPECT_EQ(ADD_CERT_DIR(record, many.c_str(), X509_FILETYPE_PEM), 1);
    EXPECT_EQ(record->count, 27);
    EXPECT_EQ(record->capacity, 30);
    EXPECT_STREQ(record->directories[26], "dir24");
    // The directory method does not accept the command for loading a file.
    EXPECT_EQ(DIR_CTRL(lookup, X509_L_FILE_LOAD, "x", X509_FILETYPE_PEM, nullptr), 0);
    CERT_LOOKUP_release(lookup);
}

TEST_F(TrustStore, HashedDirectoriesAreReadOnDemand) {
    TempDir empty, dir;
    CertPtr root = load_cert("root.der"), other = load_cert("rsa2048_sha1.der");
    // The root's hash names two files: the first holds a certificate of another subject, the second
    // the root itself; the loop goes on until a file is missing.
    dir.write(hashed_name(root.get(), 0), fixture("rsa2048_sha1.der"));
    dir.write(hashed_name(root.get(), 1), fixture("root.der"));

    StorePtr store(X509_STORE_create());
    CERT_LOOKUP* lookup = X509_STORE_lookup_for(store.get(), CERT_LOOKUP_dir_method());
    ASSERT_NE(lookup, nullptr);
    // A store keeps one lookup per method, so a second request returns the existing one with its
    // settings.
    EXPECT_EQ(X509_STORE_lookup_for(store.get(), CERT_LOOKUP_dir_method()), lookup);
    // The folder without files comes first, so the search has to go on to the next directory after
    // finding nothing.
    const std::string dirs = empty.path() + ";" + dir.path();
    ASSERT_EQ(CERT_LOOKUP_command(lookup, X509_L_ADD_DIR, dirs.c_str(), X509_FILETYPE_ASN1, nullptr), 1);
    // Naming directories loads nothing yet; the files are read when verification asks for the
    // root.
    EXPECT_EQ(LHASH_num_items(store->objects), 0u);
    EXPECT_EQ(verify_leaf(store.get()), 1);
    // Both numbered files were loaded on the way to the root, so the certificate of the other
    // subject stays in the table as well.
    EXPECT_EQ(LHASH_num_items(store->objects), 2u);

    // A skipped lookup answers nothing.
    StorePtr skipping(X509_STORE_create());
    CERT_LOOKUP* skipped = X509_STORE_lookup_for(skipping.get(), CERT_LOOKUP_dir_method());
    CERT_LOOKUP_command(skipped, X509_L_ADD_DIR, dir.path().c_str(), X509_FILETYPE_ASN1, nullptr);
    // The directory is set up as before and only this flag differs, so the failure below comes
    // from the skipped lookup.
    skipped->skip = 1;
    EXPECT_EQ(verify_leaf(skipping.get()), 0);
    EXPECT_EQ(GET_CERT_BY_SUBJECT(lookup, 3, X509_get_subject(root.get()), nullptr), 0);
    EXPECT_TRUE(has_error(drain_errors(), ERR_LIB_X509, X509_F_GET_CERT_BY_SUBJECT, X509_R_WRONG_LOOKUP_TYPE));
    ERR_clear_queue();
}

TEST_F(TrustStore, CertificateFiles) {
    TempDir dir;
    const std::string empty = dir.write("empty.pem", {});
    const std::string two = fixture_path("root_and_inter.pem");
    const std::string text = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    Bytes broken = fixture("root.pem");
    // The broken block follows a good certificate, so the failure comes after one certificate has
    // been read. The expected count is still 0, not 1.
    broken.insert(broken.end(), text.begin(), text.end());
    const std::string root_then_broken = dir.write("broken.pem", broken);

    StorePtr store(X509_STORE_create());
    int word = 0;
    // Set before any file is loaded, so that the certificates read below can be checked for it.
    X509_STORE_set_meth_data(store.get(), &word);
    EXPECT_EQ(X509_STORE_get_meth_data(store.get()), &word);
    CERT_LOOKUP* lookup = X509_STORE_lookup_for(store.get(), CERT_LOOKUP_file_method());
    ASSERT_NE(lookup, nullptr);

    // Both certificates of a PEM file, and nothing left in the error queue.
    EXPECT_EQ(X509_LOAD_CERT_FILE(lookup, two.c_str(), X509_FILETYPE_PEM), 2);
    EXPECT_TRUE(drain_errors().empty());
    EXPECT_EQ(LHASH_num_items(store->objects), 2u);
    CertPtr root = load_cert("root.der");
    STORE_OBJECT found = find(store.get(), X509_get_subject(root.get()));
    ASSERT_NE(found.x509, nullptr);
    EXPECT_EQ(X509_get_meth_data(found.x509), &word);  // certificates from files carry the store's word
    STORE_OBJECT_release_contents(&found);

    const struct {
        std::string path;
        int type;
        int count;
        // The expected reason in the error queue; 0 means that the queue must be empty.
        int reason;
    } cases[] = {
        {empty, X509_FILETYPE_PEM, 0, ERR_R_PEM_LIB},
        {root_then_broken, X509_FILETYPE_PEM, 0, ERR_R_PEM_LIB},
        {dir.path() + "/missing.pem", X509_FILETYPE_PEM, 0, ERR_R_SYS_LIB},
        {fixture_path("leaf.der"), X509_FILETYPE_ASN1, 1, 0},
        {fixture_path("leaf.pem"), X509_FILETYPE_ASN1, 0, ERR_R_ASN1_LIB},
        {fixture_path("leaf.der"), 7, 0, X509_R_BAD_X509_FILETYPE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A new store for each case keeps certificates loaded by one case from being refused as
        // duplicates in another.
        StorePtr fresh(X509_STORE_create());
        CERT_LOOKUP* l = X509_STORE_lookup_for(fresh.get(), CERT_LOOKUP_file_method());
        EXPECT_EQ(X509_LOAD_CERT_FILE(l, c.path.c_str(), c.type), c.count);
        const auto errors = drain_errors();
        if (c.reason) EXPECT_TRUE(has_error(errors, ERR_LIB_X509, X509_F_X509_LOAD_CERT_FILE, c.reason));
        else EXPECT_TRUE(errors.empty());
    }
    // Without a name there is nothing to load, and the result is 1, the same value as for one
    // loaded certificate.
    EXPECT_EQ(X509_LOAD_CERT_FILE(lookup, nullptr, X509_FILETYPE_PEM), 1);
    EXPECT_EQ(BY_FILE_CTRL(lookup, X509_L_ADD_DIR, two.c_str(), X509_FILETYPE_PEM, nullptr), 0);
}

TEST_F(TrustStore, Locations) {
    TempDir dir;
    CertPtr root = load_cert("root.der");
    dir.write(hashed_name(root.get(), 0), fixture("root.pem"));
    const std::string missing = dir.path() + "/missing.pem";

    StorePtr store(X509_STORE_create());
    EXPECT_EQ(X509_LOAD_LOCATIONS(store.get(), nullptr, nullptr), 0);
    EXPECT_TRUE(has_error(drain_errors(), ERR_LIB_X509, X509_F_X509_LOAD_LOCATIONS, X509_R_LOCATION_IS_NOT_SPECIFIED));
    // The missing file does not fail the call when a directory is given too. The verification
    // below then gets the root from the hashed file.
    EXPECT_EQ(X509_LOAD_LOCATIONS(store.get(), missing.c_str(), dir.path().c_str()), 1);
    ERR_clear_queue();
    EXPECT_EQ(verify_leaf(store.get()), 1);

    StorePtr from_file(X509_STORE_create());
    EXPECT_EQ(X509_LOAD_LOCATIONS(from_file.get(), fixture_path("root.pem").c_str(), nullptr), 1);
    EXPECT_EQ(verify_leaf(from_file.get()), 1);
    StorePtr nothing(X509_STORE_create());
    // With no directory to fall back on, the missing file makes the whole call fail.
    EXPECT_EQ(X509_LOAD_LOCATIONS(nothing.get(), missing.c_str(), nullptr), 0);
    ERR_clear_queue();
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // setenv copies the value, but name_ keeps only the pointer, so the name must outlive the
    // object; the callers pass literals.
    ScopedEnv(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
    // The variable is removed, not set back to a value it had before.
    ~ScopedEnv() { ::unsetenv(name_); }

private:
    const char* name_;
};

TEST_F(TrustStore, DefaultsFollowTheEnvironment) {
    EXPECT_STREQ(X509_default_cert_dir(), "/usr/local/ssl/certs");
    EXPECT_STREQ(X509_default_cert_file(), "/usr/local/ssl/cert.pem");
    EXPECT_STREQ(X509_default_cert_dir_env(), "SSL_CERT_DIR");
    EXPECT_STREQ(X509_default_cert_file_env(), "SSL_CERT_FILE");

    TempDir dir;
    CertPtr root = load_cert("root.der");
    dir.write(hashed_name(root.get(), 0), fixture("root.pem"));
    {
        // SSL_CERT_FILE is read even where the default file does not exist.
        ScopedEnv file("SSL_CERT_FILE", fixture_path("root.pem"));
        StorePtr store(X509_STORE_create());
        EXPECT_EQ(X509_STORE_add_default_lookups(store.get()), 1);
        EXPECT_TRUE(drain_errors().empty());
        EXPECT_EQ(verify_leaf(store.get()), 1);
    }
    {
        // The first directory does not exist, so finding the root also shows that the search
        // passes over it.
        ScopedEnv directory("SSL_CERT_DIR", "/nonexistent;" + dir.path());
        StorePtr store(X509_STORE_create());
        EXPECT_EQ(X509_STORE_add_default_lookups(store.get()), 1);
        EXPECT_EQ(verify_leaf(store.get()), 1);
        auto* record = static_cast<CERT_DIR_RECORD*>(X509_STORE_lookup_for(store.get(), CERT_LOOKUP_dir_method())->method_data);
        // The built-in directory comes first, followed by the two from the variable in their
        // order.
        ASSERT_EQ(record->count, 3);
        EXPECT_STREQ(record->directories[0], "/usr/local/ssl/certs");
        EXPECT_EQ(record->directories[2], dir.path());
    }
    {
        ::unsetenv("SSL_CERT_FILE");
        ::unsetenv("SSL_CERT_DIR");
        StorePtr store(X509_STORE_create());
        EXPECT_EQ(X509_STORE_add_default_lookups(store.get()), 1);
        // Default locations that do not exist must leave no errors behind.
        EXPECT_TRUE(drain_errors().empty());
        CERT_LOOKUP* lookup = X509_STORE_lookup_for(store.get(), CERT_LOOKUP_file_method());
        // The default file may or may not exist on the machine running the test, so the expected
        // result is taken from access().
        EXPECT_EQ(CERT_LOOKUP_command(lookup, X509_L_FILE_LOAD, nullptr, X509_FILETYPE_DEFAULT, nullptr),
                  access(X509_default_cert_file(), R_OK) == 0 ? 1 : 0);
        ERR_clear_queue();
    }
}

TEST_F(TrustStore, LookupsWithoutMethodsOrEntries) {
    // A lookup that is null or has no method answers commands with -1, which keeps it apart from a
    // command that failed with 0.
    EXPECT_EQ(CERT_LOOKUP_command(nullptr, 1, nullptr, 1, nullptr), -1);
    EXPECT_EQ(CERT_LOOKUP_stop(nullptr), 0);
    CERT_LOOKUP* file = CERT_LOOKUP_create(CERT_LOOKUP_file_method());
    EXPECT_EQ(CERT_LOOKUP_stop(file), 1);  // no shutdown entry
    EXPECT_EQ(CERT_LOOKUP_find_by_subject(file, X509_LU_X509, nullptr, nullptr), 0);  // no get-by-subject entry
    CERT_LOOKUP_release(file);
    CERT_LOOKUP* bare = CERT_LOOKUP_create(nullptr);
    EXPECT_EQ(CERT_LOOKUP_command(bare, 1, nullptr, 1, nullptr), -1);
    CERT_LOOKUP_release(bare);
    CERT_LOOKUP_release(nullptr);
    EXPECT_STREQ(CERT_LOOKUP_dir_method()->name, "Load certs from files in a directory");
    EXPECT_STREQ(CERT_LOOKUP_file_method()->name, "Load file into cache");
}

}  // namespace
