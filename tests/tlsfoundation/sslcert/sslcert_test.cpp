// The certificate-slot layer: slot numbers, empty slots failing with "not supported" under their own
// function codes, the table start-up fills, entries reaching the X.509 code, the item adapters,
// basicConstraints, the DER header reader, the verification road with its connection, and the
// error texts of the three libraries.
#include <cstring>
#include <string>
#include <vector>

#include "common/stack/ptr_stack.h"
#include "crypto/pem/pem.h"
#include "crypto/pubkey/evp_pkey.h"
#include "crypto/sslcert/sslcert.h"
#include "crypto/x509/x509_store.h"
#include "tests/tlsfoundation/x509/x509_test_support.h"

namespace {

using namespace x509_test;

// These tests share one slot table. A test that empties it or clears a slot loads it again before
// it ends, so that nothing after it meets an empty slot by accident.
class SlotLayer : public ToolkitTest {};

// Slots that stay null after loading. SlotNumbers also expects 20, 65 and 66 to refuse an
// assignment; it does not try 28 and 60.
constexpr int kMissingSlots[] = {20, 28, 60, 65, 66};

bool is_missing(int slot) {
    for (int m : kMissingSlots)
        if (m == slot) return true;
    return false;
}

TEST_F(SlotLayer, SlotNumbers) {
    // A real operation is used so that a refusal can only be due to the slot number, not to a null
    // pointer.
    const SSLCERT_OPERATION any = SSLCERT_GET_SLOT(SSLCERT_SLOT_NEW);
    for (int slot : {0, 20, 65, 66, 69, -1}) EXPECT_EQ(SSLCERT_SET_SLOT(slot, any), 0) << slot;
    // Each slot is given the value it already holds, so the accepted calls leave the table as it
    // was.
    for (int slot : {1, 19, 21, 64, 67, 68}) EXPECT_EQ(SSLCERT_SET_SLOT(slot, SSLCERT_GET_SLOT(slot)), 1) << slot;
    EXPECT_EQ(SSLCERT_GET_SLOT(20), nullptr);
    EXPECT_EQ(SSLCERT_GET_SLOT(69), nullptr);
}

TEST_F(SlotLayer, StartUpFillsEverySlotThatHasAnImplementation) {
    // Comparing the two truth values catches both mistakes: an empty slot that is not listed as
    // missing, and a listed slot that has been filled.
    for (int slot = 1; slot <= SSLCERT_SLOT_COUNT; ++slot)
        EXPECT_EQ(SSLCERT_GET_SLOT(slot) == nullptr, is_missing(slot)) << slot;
    SSLCERT_RESET();
    for (int slot = 1; slot <= SSLCERT_SLOT_COUNT; ++slot) EXPECT_EQ(SSLCERT_GET_SLOT(slot), nullptr) << slot;
    EXPECT_EQ(SSLCERT_LOAD_X509_METHOD(), 1);
    EXPECT_EQ(SSLCERT_GET_SLOT(SSLCERT_SLOT_FREE), reinterpret_cast<SSLCERT_OPERATION>(X509_RELEASE));
}

TEST_F(SlotLayer, EmptySlotsFailWithNotSupported) {
    // Loaded before the reset and released after the table is filled again at the end, so the
    // certificate's own life never depends on an empty slot.
    CertPtr x = load_cert("leaf.der");
    SSLCERT_RESET();
    const struct {
        const char* entry;
        bool (*call)(X509* x);  // true when the entry answered as an empty slot should
        // The function code the queued error must carry. It is not always the entry's own: DUP
        // reports the code of NEW, PKEY_REFERENCE_INC and get_basic_constraints that of
        // REFERENCE_INC, and get_meth_data that of SET_METH_DATA.
        int function;
    } cases[] = {
        {"GET_PUBKEY", [](X509* c) { return SSLCERT_GET_PUBKEY(c) == nullptr; }, SSLCERT_F(SSLCERT_SLOT_GET_PUBKEY)},
        {"FROM_BINARY",
         [](X509*) {
             // An empty SEQUENCE in two bytes. Besides returning null, the failed call must leave
             // the caller's read pointer where it was.
             const uint8_t bytes[] = {0x30, 0x00};
             const uint8_t* p = bytes;
             return SSLCERT_FROM_BINARY(nullptr, &p, 2) == nullptr && p == bytes;
         },
         SSLCERT_F(SSLCERT_SLOT_FROM_BINARY)},
        {"TO_BINARY", [](X509* c) { return SSLCERT_TO_BINARY(c, nullptr) == 0; }, SSLCERT_F(SSLCERT_SLOT_TO_BINARY)},
        {"DUP", [](X509* c) { return SSLCERT_DUP(c) == nullptr; }, SSLCERT_F(SSLCERT_SLOT_NEW)},
        {"GET_EX_NEW_INDEX",
         [](X509*) { return SSLCERT_STORE_CTX_GET_EX_NEW_INDEX(0, nullptr, nullptr, nullptr, nullptr) == -1; },
         SSLCERT_F(SSLCERT_SLOT_STORE_CTX_GET_EX_NEW_INDEX)},
        {"FREE",
         [](X509* c) {
             // The count must stay at 1: an empty slot releases nothing, and x still owns its
             // reference.
             SSLCERT_FREE(c);
             return c->references == 1;
         },
         SSLCERT_F(SSLCERT_SLOT_FREE)},
        {"PKEY_REFERENCE_INC",
         [](X509*) {
             // The entry returns nothing, so the error checked in the loop is the only evidence of
             // failure.
             SSLCERT_PKEY_REFERENCE_INC(nullptr);
             return true;
         },
         SSLCERT_F(SSLCERT_SLOT_REFERENCE_INC)},
        {"get_meth_data", [](X509* c) { return SSLCERT_get_meth_data(c) == nullptr; },
         SSLCERT_F(SSLCERT_SLOT_SET_METH_DATA)},
        {"get_basic_constraints",
         [](X509* c) { return SSLCERT_get_basic_constraints(c, nullptr, nullptr, nullptr) == 0; },
         SSLCERT_F(SSLCERT_SLOT_REFERENCE_INC)},
        {"NAME_CMP", [](X509*) { return SSLCERT_NAME_CMP(nullptr, nullptr) == 0; }, SSLCERT_F(SSLCERT_SLOT_NAME_CMP)},
        {"DO_VERIFY_CB",
         [](X509*) { return SSLCERT_DO_VERIFY_CB(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == 0; },
         SSLCERT_F(SSLCERT_SLOT_DO_VERIFY_CB)},
        {"STORE_NEW", [](X509*) { return SSLCERT_STORE_NEW() == nullptr; }, SSLCERT_F(SSLCERT_SLOT_STORE_NEW)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_TRUE(c.call(x.get()));
        // Draining leaves the queue empty for the next row. The error matters most for NAME_CMP,
        // whose 0 is also its answer for equal names; only the queue tells the two apart.
        const auto errors = drain_errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], ERR_PACK(ERR_LIB_SSLCERT, c.function, ERR_R_NOT_SUPPORTED));
    }
    // Setting a store's verify callback is silent about an empty slot.
    SSLCERT_STORE_SET_VERIFY_CB(nullptr, nullptr);
    EXPECT_TRUE(drain_errors().empty());
    SSLCERT_LOAD_X509_METHOD();
}

TEST_F(SlotLayer, EntriesReachTheCertificateCode) {
    const Bytes der = fixture("leaf.der");
    const uint8_t* p = der.data();
    CertPtr x(SSLCERT_FROM_BINARY(nullptr, &p, int32_t(der.size())));
    ASSERT_TRUE(x);
    // A successful read moves the pointer just past the bytes it used, here the whole input.
    EXPECT_EQ(p, der.data() + der.size());
    // A null output asks for the encoded length alone, without writing anything.
    EXPECT_EQ(SSLCERT_TO_BINARY(x.get(), nullptr), int32_t(der.size()));
    CertPtr copy(SSLCERT_DUP(x.get()));
    ASSERT_TRUE(copy);
    // A duplicate is a separate object with the same encoding, not one more reference to x.
    EXPECT_NE(copy.get(), x.get());
    EXPECT_EQ(encode_cert(copy.get()), der);

    // The count goes from 1 to 2 and back, so the SSLCERT_FREE below only drops the extra
    // reference and x stays valid for its owner.
    SSLCERT_REFERENCE_INC(x.get());
    EXPECT_EQ(x->references, 2);
    SSLCERT_FREE(x.get());
    EXPECT_EQ(x->references, 1);

    // Both accessors give the name held inside the certificate, not a copy, so nothing is released
    // for them. The result of SSLCERT_NAME_DUP is the caller's, hence the NamePtr.
    EXPECT_EQ(SSLCERT_GET_SUBJECT_NAME(x.get()), X509_get_subject(x.get()));
    EXPECT_EQ(SSLCERT_GET_ISSUER_NAME(x.get()), X509_get_issuer(x.get()));
    NamePtr name(SSLCERT_NAME_DUP(SSLCERT_GET_SUBJECT_NAME(x.get())));
    ASSERT_TRUE(name);
    EXPECT_EQ(SSLCERT_NAME_CMP(name.get(), X509_get_subject(x.get())), 0);
    const Bytes name_der = encode(SSLCERT_NAME_TO_BINARY, static_cast<const X509_NAME*>(name.get()));
    p = name_der.data();
    X509_NAME* reread = SSLCERT_NAME_FROM_BINARY(nullptr, &p, int32_t(name_der.size()));
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(SSLCERT_NAME_CMP(reread, name.get()), 0);
    SSLCERT_NAME_FREE(reread);

    CertPtr dsa = load_cert("dsa1024_sha1.der");
    EXPECT_EQ(SSLCERT_GET_SIGNATURE_TYPE(dsa.get()), 116);
    EXPECT_EQ(SSLCERT_GET_SIGNATURE_TYPE(x.get()), 0);
    EVP_PKEY* key = SSLCERT_GET_PUBKEY(dsa.get());
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_BASE_TYPE(key), EVP_PKEY_DSA);

    const Bytes private_der = fixture("rsa1024.key.der");
    p = private_der.data();
    EVP_PKEY* private_key = D2I_PRIVATEKEY(6, nullptr, &p, int32_t(private_der.size()));
    CertPtr mine = load_cert("rsa1024_sha1.der");
    EXPECT_EQ(SSLCERT_CHECK_PKEY(mine.get(), private_key), 1);
    // A key that does not belong to the certificate gives 0 without queuing an error; the check
    // for an empty queue at the end of the test relies on that.
    EXPECT_EQ(SSLCERT_CHECK_PKEY(x.get(), private_key), 0);
    // Two references now exist, one from decoding and one from this call, which is why two frees
    // follow.
    SSLCERT_PKEY_REFERENCE_INC(private_key);
    SSLCERT_PKEY_FREE(private_key);
    SSLCERT_PKEY_FREE(private_key);
    EVP_PKEY* fresh = SSLCERT_PKEY_NEW();
    ASSERT_NE(fresh, nullptr);
    SSLCERT_PKEY_FREE(fresh);

    int word = 0;
    SSLCERT_set_meth_data(x.get(), &word);
    EXPECT_EQ(SSLCERT_get_meth_data(x.get()), &word);
    X509_STORE* store = SSLCERT_STORE_NEW();
    ASSERT_NE(store, nullptr);
    X509_STORE_CTX* ctx = SSLCERT_STORE_CTX_NEW();
    // The context is given the store here, so it is cleaned up and freed before the store is
    // released.
    SSLCERT_STORE_CTX_INIT(ctx, store, x.get(), nullptr);
    SSLCERT_STORE_CTX_CLEANUP(ctx);
    SSLCERT_STORE_CTX_FREE(ctx);
    SSLCERT_STORE_FREE(store);
    EXPECT_TRUE(drain_errors().empty());
}

TEST_F(SlotLayer, ItemAdapters) {
    CertPtr x = load_cert("root.der");
    SSLCERT_ITEM item{};
    ASSERT_EQ(SSLCERT_X509_SERIAL_ITEM(x.get(), &item), 1);
    EXPECT_EQ(item.type, ASN1_TAG_INTEGER);
    EXPECT_EQ(to_hex(item.data, size_t(item.length)), "01");
    ASSERT_EQ(SSLCERT_X509_NOT_AFTER_ITEM(x.get(), &item), 1);
    EXPECT_EQ(item.type, ASN1_TAG_UTCTIME);
    // A UTCTime has a two-digit year, and X.509 reads values below 50 as 20xx, so 45 means 2045.
    // The item's length sets the end of the text, as no terminator is promised.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(item.data), size_t(item.length)), "450101000000Z");
    ASSERT_EQ(SSLCERT_X509_NOT_BEFORE_ITEM(x.get(), &item), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(item.data), size_t(item.length)), "200101000000Z");
    EXPECT_EQ(SSLCERT_X509_SERIAL_ITEM(x.get(), nullptr), 0);
    EXPECT_EQ(SSLCERT_X509_SERIAL_ITEM(nullptr, &item), 0);

    const X509_NAME* subject = X509_get_subject(x.get());
    ASSERT_EQ(SSLCERT_X509_NAME_DER_ITEM(subject, &item), 1);
    EXPECT_EQ(item.type, SSLCERT_ITEM_NAME_DER);
    // This item holds the whole DER encoding of the name, so it must equal the encoder's output
    // byte for byte.
    EXPECT_EQ(Bytes(item.data, item.data + item.length), encode(X509_NAME_ENCODE_DER, subject));

    SSLCERT_ITEM object{}, value{};
    const X509_NAME_ENTRY* country = X509_NAME_entry_at(subject, 0);
    ASSERT_EQ(SSLCERT_X509_NAME_ENTRY_ITEMS(country, &object, &value), 1);
    EXPECT_EQ(object.type, ASN1_TAG_OBJECT);
    EXPECT_EQ(to_hex(object.data, size_t(object.length)), "55 04 06");
    EXPECT_EQ(value.type, ASN1_TAG_PRINTABLESTRING);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value.data), size_t(value.length)), "US");
    // Either output may be left out, but asking for neither is an error, as is a null entry.
    EXPECT_EQ(SSLCERT_X509_NAME_ENTRY_ITEMS(country, &object, nullptr), 1);
    EXPECT_EQ(SSLCERT_X509_NAME_ENTRY_ITEMS(country, nullptr, &value), 1);
    EXPECT_EQ(SSLCERT_X509_NAME_ENTRY_ITEMS(country, nullptr, nullptr), 0);
    EXPECT_EQ(SSLCERT_X509_NAME_ENTRY_ITEMS(nullptr, &object, &value), 0);
}

TEST_F(SlotLayer, KeysFromSubjectPublicKeyInfo) {
    CertPtr x = load_cert("rsa2048_sha1.der");
    const Bytes spki = encode(X509_PUBKEY_ENCODE_DER, static_cast<const X509_PUBKEY*>(x->body->key));
    const uint8_t* p = spki.data();
    // The returned key is the caller's: it outlives the decoded structure.
    EVP_PKEY* key = SSLCERT_X509_PKEY_FROM_PUBKEY(0, nullptr, &p, int32_t(spki.size()));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_BASE_TYPE(key), EVP_PKEY_RSA);
    // The size is in bytes: 2048 bits / 8 = 256.
    EXPECT_EQ(EVP_PKEY_RAW_SIZE(key), 256);
    // With an output, the key held there is dropped and replaced.
    EVP_PKEY* held = key;
    // The first decode moved p to the end of the bytes, so it has to be set back before they are
    // read again.
    p = spki.data();
    EVP_PKEY* replaced = SSLCERT_X509_PKEY_FROM_PUBKEY(0, &held, &p, int32_t(spki.size()));
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(held, replaced);
    // The returned pointer and held name the same key with a single reference, so the one release
    // below settles both. The variable key still points to the dropped key and must not be used
    // after the call.
    EXPECT_EQ(replaced->references, 1);
    EVP_PKEY_RELEASE(held);
    p = spki.data();
    // Ten bytes cut the structure short; the decode fails and its errors are cleared.
    EXPECT_EQ(SSLCERT_X509_PKEY_FROM_PUBKEY(0, nullptr, &p, 10), nullptr);
    ERR_clear_queue();
}

// A certificate whose only extension is basicConstraints with the given value bytes.
CertPtr with_basic_constraints(const Bytes& value, bool critical) {
    CertPtr x(X509_NEW());
    X509_EXTENSION* extension = X509_EXTENSION_NEW();
    const uint8_t body[] = {0x06, 0x03, 0x55, 0x1d, 0x13};
    const uint8_t* p = body;
    extension->object = d2i_ASN1_OBJECT(nullptr, &p, sizeof body);
    // 0xff is the octet DER uses for TRUE, and the tests expect the same value back rather than 1.
    extension->critical = critical ? 0xff : 0;
    // The bytes go in unchecked, which lets the cases plant malformed values that an encoder would
    // not produce.
    ASN1_STRING_set_bytes(extension->value, value.data(), int32_t(value.size()));
    x->body->extensions = PTR_STACK_new(nullptr);
    PTR_STACK_push(x->body->extensions, extension);
    return x;
}

TEST_F(SlotLayer, BasicConstraints) {
    const struct {
        const char* value;
        int result;
        int ca;
        uint32_t path_length;  // 99: untouched
    } cases[] = {
        {"30 00", 1, 0, 99},
        {"30 03 01 01 FF", 1, 0xff, 99},
        {"30 06 01 01 FF 02 01 03", 1, 0xff, 3},
        {"30 06 01 01 00 02 01 00", 1, 0, 0},
        {"30 07 01 01 FF 02 02 01 00", 1, 0xff, 256},
        {"30 03 02 01 05", 1, 0, 99},                      // no cA: the first element is skipped
        {"30 05 02 01 05 02 00", 1, 0, 0},                 // an empty INTEGER is 0
        {"30 0A 01 01 FF 02 05 01 02 03 04 05", 0, 0, 99},  // a path length of five octets
        {"30 05 01 00 02 01 03", 0, 0, 99},                // a BOOLEAN without its octet
        {"30 10 01 01 FF", 0, 0, 99},                      // content past the value
        {"30 03 01 05 FF", 0, 0, 99},                      // an element past the content
        {"30", 0, 0, 99},
    };
    // The value is read element by element. In 30 07 01 01 FF 02 02 01 00 the INTEGER's octets 01
    // 00 give 1 * 256 + 0 = 256. Five octets are refused because the result is 32 bits wide. In 30
    // 10 01 01 FF the header announces 16 bytes where only 3 follow.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        CertPtr x = with_basic_constraints(hex(c.value), true);
        int critical = -1, ca = -1;
        uint32_t path_length = 99;
        EXPECT_EQ(SSLCERT_get_basic_constraints(x.get(), &critical, &path_length, &ca), c.result);
        // Checked for the failing rows too: the critical flag belongs to the extension and is
        // reported even when its value cannot be read.
        EXPECT_EQ(critical, 0xff);
        if (c.result) {
            EXPECT_EQ(ca, c.ca);
            EXPECT_EQ(path_length, c.path_length);
        }
    }
    CertPtr plain = load_cert("v1.der");
    int critical = -1;
    EXPECT_EQ(SSLCERT_get_basic_constraints(plain.get(), &critical, nullptr, nullptr), 0);
    CertPtr root = load_cert("root.der");
    uint32_t path_length = 0;
    int ca = 0;
    EXPECT_EQ(SSLCERT_get_basic_constraints(root.get(), nullptr, &path_length, &ca), 1);
    EXPECT_EQ(ca, 0xff);
    EXPECT_EQ(path_length, 2u);
    // Neither a missing extension nor a malformed value queues an error; the return value alone
    // reports it.
    EXPECT_TRUE(drain_errors().empty());
}

TEST_F(SlotLayer, DerHeaders) {
    const struct {
        const char* bytes;
        int result;
        // Tags above 30 come in groups of seven bits after 1F: 81 48 is 1 * 128 + 72 = 200. 8F FF
        // FF FF 7F fills exactly 32 bits, the largest tag accepted, while the row of six groups
        // starting with 81 needs 36 bits.
        uint32_t tag;
        uint32_t content_length;
        // The top three bits of the first octet, class and constructed, plus 0x02 for an
        // indefinite length. So 30 80 gives 0x20 + 0x02 = 0x22, and A3 with a definite length
        // gives 0xA0.
        uint8_t identifier;
        uint8_t header_length;
        // Set when an indefinite length appears on a primitive element, as in 04 80. The reader
        // still answers OK, so a caller that objects must look at the flag.
        uint8_t flags;
    } cases[] = {
        {"30 80", SSLCERT_DER_OK, 16, 0, 0x22, 2, 0},
        {"04 80", SSLCERT_DER_OK, 4, 0, 0x02, 2, SSLCERT_DER_PRIMITIVE_INDEFINITE},
        {"02 01 05", SSLCERT_DER_OK, 2, 1, 0x00, 2, 0},
        {"A3 81 01 00", SSLCERT_DER_OK, 3, 1, 0xA0, 3, 0},
        {"1F 81 48 00", SSLCERT_DER_OK, 200, 0, 0x00, 4, 0},
        {"5F 8F FF FF FF 7F 00", SSLCERT_DER_OK, 0xFFFFFFFF, 0, 0x40, 7, 0},
        {"1F 81 80 80 80 80 01 00", SSLCERT_DER_TAG_TOO_LARGE, 0, 0, 0, 0, 0},
        {"04", SSLCERT_DER_TOO_SHORT, 0, 0, 0, 0, 0},
        {"1F 81", SSLCERT_DER_TOO_SHORT, 0, 0, 0, 0, 0},
        {"1F 81 01", SSLCERT_DER_TOO_SHORT, 0, 0, 0, 0, 0},
        {"04 85 00 00 00 00 01 00", SSLCERT_DER_LENGTH_TOO_LONG, 0, 0, 0, 0, 0},
        {"04 82 00 01", SSLCERT_DER_TOO_SHORT, 0, 0, 0, 0, 0},  // the length octets end at the input's end
        {"04 82 00 01 AA", SSLCERT_DER_OK, 4, 1, 0x00, 4, 0},
        {"04 02 AA", SSLCERT_DER_TOO_SHORT, 0, 0, 0, 0, 0},     // content past the input
        {"04 84 FF FF FF FF AA", SSLCERT_DER_TOO_SHORT, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const Bytes in = hex(c.bytes);
        SSLCERT_DER_HEADER h{};
        // Lengths need not be minimal: 82 00 01 is accepted as 1, but five length octets are
        // refused even when they add up to 1. With a length of FFFFFFFF after a six-byte header, a
        // 32-bit sum would wrap to 5 and seem to fit the seven bytes of input, so the bound must
        // be tested without such a sum.
        EXPECT_EQ(SSLCERT_read_der_header(&h, in.data(), uint32_t(in.size())), c.result);
        if (c.result != SSLCERT_DER_OK) continue;
        EXPECT_EQ(h.tag, c.tag);
        EXPECT_EQ(h.content_length, c.content_length);
        EXPECT_EQ(h.identifier, c.identifier);
        EXPECT_EQ(h.header_length, c.header_length);
        EXPECT_EQ(h.flags, c.flags);
        // The content is not copied: the pointer leads into the caller's input, which has to
        // outlive the header.
        EXPECT_EQ(h.content, in.data() + c.header_length);
        EXPECT_EQ(std::memcmp(h.header, in.data(), c.header_length), 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Verification through the slots

int g_connection;  // stands in for a connection record; only its address is used
// What the view below reports as the connection's verification depth; -1 means that none is set.
int g_depth = -1;
int g_handle;
// Stands in for the engine's view of a connection: the first function gives the depth, the second
// a handle by code. Only code 4 has one, so the other codes show what happens with a null handle.
const SSLCERT_CONNECTION_VIEW kView = {
    [](const SSL*) { return g_depth; },
    [](const SSL*, int code) -> void* { return code == 4 ? &g_handle : nullptr; },
};
SSL* connection() { return reinterpret_cast<SSL*>(&g_connection); }

struct Seen {
    void* ssl = nullptr;
    X509* cert = nullptr;
    int untrusted = 0;
};
Seen g_seen;

// Takes the place of the whole chain check. It notes what the context carries, stores 77 as the
// context's error and returns the int behind argument, so a test can follow the return value and
// the verification result separately.
int chain_callback(X509_STORE_CTX* ctx, void* argument) {
    g_seen.ssl = X509_STORE_CTX_ex_value(ctx, SSL_VERIFY_CALLBACK_EX_INDEX());
    g_seen.cert = ctx->cert;
    g_seen.untrusted = PTR_STACK_count(ctx->untrusted);
    X509_STORE_CTX_store_error(ctx, 77);
    return *static_cast<int*>(argument);
}

class SlotVerification : public SlotLayer {
protected:
    void SetUp() override {
        SlotLayer::SetUp();
        // The connections here are stand-ins, not engine connections: no view of them unless a
        // test installs its own (start-up installs the engine's).
        SSLCERT_set_connection_view(nullptr);
        store_ = X509_STORE_create();
        root_ = load_cert("root.der");
        X509_STORE_ADD_CERT(store_, root_.get());
        leaf_ = load_cert("leaf.der");
        inter_ = load_cert("inter.der");
        // The chain is in peer order, leaf first and then its issuer. The stack only borrows the
        // certificates; the CertPtr members own them, which is why TearDown frees the stack and
        // not its items.
        chain_ = PTR_STACK_new(nullptr);
        PTR_STACK_push(chain_, leaf_.get());
        PTR_STACK_push(chain_, inter_.get());
        g_depth = -1;
        g_seen = Seen{};
    }
    void TearDown() override {
        SSLCERT_set_connection_view(nullptr);
        PTR_STACK_free(chain_);
        X509_STORE_release(store_);
        SlotLayer::TearDown();
    }
    X509_STORE* store_ = nullptr;
    CertPtr root_, leaf_, inter_;
    PTR_STACK* chain_ = nullptr;
};

TEST_F(SlotVerification, TheChainIsVerifiedAndItsResultGivenBack) {
    int32_t result = -1;
    EXPECT_EQ(SSLCERT_DO_VERIFY_CB(connection(), chain_, store_, nullptr, nullptr, &result), 1);
    EXPECT_EQ(result, 0);
    // Drops the intermediate, the last item pushed. The store holds just the root, so the leaf's
    // issuer can no longer be found.
    PTR_STACK_pop(chain_);
    EXPECT_EQ(SSLCERT_DO_VERIFY_CB(connection(), chain_, store_, nullptr, nullptr, &result), 0);
    EXPECT_EQ(result, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
    // Both runs, the failed one included, must give back whatever references they took.
    EXPECT_EQ(leaf_->references, 1);
    EXPECT_EQ(inter_->references, 1);
}

TEST_F(SlotVerification, AWholeChainCallbackReplacesTheChecks) {
    // With an answer of 1 the result is still 77: the stored error is passed on as it is, whatever
    // the callback returns.
    for (int answer : {1, 0}) {
        int32_t result = -1;
        g_seen = Seen{};
        EXPECT_EQ(SSLCERT_DO_VERIFY_CB(connection(), chain_, store_, chain_callback, &answer, &result), answer);
        EXPECT_EQ(result, 77);
        EXPECT_EQ(g_seen.ssl, connection());
        EXPECT_EQ(g_seen.cert, leaf_.get());
        // The whole chain is handed over as untrusted, including the leaf that is being verified.
        EXPECT_EQ(g_seen.untrusted, 2);
    }
}

TEST_F(SlotVerification, TheConnectionsDepthAndHandleCount) {
    SSLCERT_set_connection_view(&kView);
    // The leaf is at depth 0, the intermediate at 1 and the root at 2, so a limit of 1 stops the
    // run before the root.
    g_depth = 1;
    int32_t result = -1;
    EXPECT_EQ(SSLCERT_DO_VERIFY_CB(connection(), chain_, store_, nullptr, nullptr, &result), 0);
    EXPECT_EQ(result, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
    // With its depth unset, the run goes to the root, which takes the connection's handle.
    g_depth = -1;
    EXPECT_EQ(SSLCERT_DO_VERIFY_CB(connection(), chain_, store_, nullptr, nullptr, &result), 1);
    // Only the root that ended the chain receives the handle; the intermediate stays without one.
    EXPECT_EQ(X509_get_meth_data(root_.get()), &g_handle);
    EXPECT_EQ(X509_get_meth_data(inter_.get()), nullptr);

    // Starts as a non-null address so that a null afterwards proves the call wrote to it.
    void* out = &g_connection;
    EXPECT_EQ(SSL_get_handle_info(connection(), 4, &out), 0);
    EXPECT_EQ(out, &g_handle);
    EXPECT_EQ(SSL_get_handle_info(connection(), 1, &out), 0);
    EXPECT_EQ(out, nullptr);
    for (int code : {2, 3}) {
        out = &g_connection;
        EXPECT_EQ(SSL_get_handle_info(connection(), code, &out), 0);
        EXPECT_EQ(out, nullptr);
    }
    // An unknown code and a missing argument are told apart by their return values, whereas codes
    // 1 to 3 succeed with a null handle.
    EXPECT_EQ(SSL_get_handle_info(connection(), 5, &out), 10011);
    EXPECT_EQ(SSL_get_handle_info(nullptr, 4, &out), 10017);
    EXPECT_EQ(SSL_get_handle_info(connection(), 4, nullptr), 10017);
}

TEST_F(SlotVerification, TheApplicationsCheckGetsTheCertificates) {
    // Statics, because the check is passed as a plain function pointer and its lambda cannot
    // capture.
    static X509** seen_certs;
    static int seen_count;
    auto check = [](SSL* ssl, X509** certificates, int count, void* argument, int32_t* result) {
        seen_certs = certificates;
        seen_count = count;
        *result = 5;
        // The return value doubles as a check of the arguments: it is 1 only when the connection
        // and the null argument arrive unchanged.
        return ssl == connection() && argument == nullptr ? 1 : 0;
    };
    int32_t result = 0;
    EXPECT_EQ(SSLCERT_DO_APPLICATION_CB(connection(), chain_, check, nullptr, &result), 1);
    EXPECT_EQ(result, 5);
    EXPECT_EQ(seen_count, 2);
    // The array is read after the call has returned, so this relies on it lasting as long as the
    // chain and not just for the callback.
    EXPECT_EQ(seen_certs[1], inter_.get());
    EXPECT_EQ(SSLCERT_DO_APPLICATION_CB(connection(), chain_, nullptr, nullptr, &result), 0);
}

TEST_F(SlotLayer, TheConnectionIndexIsMadeOnceAndAfterCleanUpAgain) {
    const int index = SSL_VERIFY_CALLBACK_EX_INDEX();
    EXPECT_GE(index, 0);
    EXPECT_EQ(SSL_VERIFY_CALLBACK_EX_INDEX(), index);
    // The next registration gets the following number, which shows that the connection index was
    // taken from the same sequence.
    EXPECT_EQ(SSLCERT_STORE_CTX_GET_EX_NEW_INDEX(0, nullptr, nullptr, nullptr, nullptr), index + 1);
    // Clean-up forgets the registered slots and the remembered index together, so numbering starts
    // again at 0.
    SSLCERT_STORE_CTX_CLEANUP_EX_DATA();
    EXPECT_EQ(SSL_VERIFY_CALLBACK_EX_INDEX(), 0);
    // Without its slot the index cannot be made, and the next call tries again.
    SSLCERT_STORE_CTX_CLEANUP_EX_DATA();
    SSLCERT_SET_SLOT(SSLCERT_SLOT_STORE_CTX_GET_EX_NEW_INDEX, nullptr);
    // A failure must not be remembered as the index; once the table is loaded again, the call
    // below succeeds with 0.
    EXPECT_EQ(SSL_VERIFY_CALLBACK_EX_INDEX(), -1);
    ERR_clear_queue();
    SSLCERT_LOAD_X509_METHOD();
    EXPECT_EQ(SSL_VERIFY_CALLBACK_EX_INDEX(), 0);
    MEM_FREE_IF_SET(nullptr);
    MEM_FREE_IF_SET(MEM_alloc(8));
}

TEST_F(SlotLayer, ErrorTextsOfTheThreeLibraries) {
    LIB_load_error_texts();
    EXPECT_STREQ(ERR_library_text(ERR_PACK(ERR_LIB_SSLCERT, 0, 0)), "SSLCERT routines");
    EXPECT_STREQ(ERR_function_text(ERR_PACK(ERR_LIB_SSLCERT, SSLCERT_F(SSLCERT_SLOT_GET_PUBKEY), 0)), "GET_PUBKEY");
    // The two REFERENCE_INC entries share one text, so the PKEY part of the name does not appear.
    EXPECT_STREQ(ERR_function_text(ERR_PACK(ERR_LIB_SSLCERT, SSLCERT_F(SSLCERT_SLOT_PKEY_REFERENCE_INC), 0)),
                 "REFERENCE_INC");
    // This compares characters, which the shared table could satisfy too; the check after it
    // compares addresses to settle which table answered.
    EXPECT_STREQ(ERR_reason_text(ERR_PACK(ERR_LIB_SSLCERT, 0, ERR_R_NOT_SUPPORTED)), "not supported");
    // The library's own reason row answers, not the shared table behind it.
    EXPECT_EQ(ERR_reason_text(ERR_PACK(ERR_LIB_SSLCERT, 0, ERR_R_NOT_SUPPORTED)), SSLCERT_reason_texts[0].text);
    EXPECT_STREQ(ERR_function_text(ERR_PACK(ERR_LIB_X509, X509_F_X509_STORE_ADD_CERT, 0)), "X509_STORE_ADD_CERT");
    EXPECT_STREQ(ERR_reason_text(ERR_PACK(ERR_LIB_X509, 0, X509_R_CERT_ALREADY_IN_HASH_TABLE)),
                 "cert already in hash table");
    EXPECT_STREQ(ERR_function_text(ERR_PACK(ERR_LIB_PEM, PEM_F_PEM_READ_BIO, 0)), "PEM_READ_BIO");
    EXPECT_STREQ(ERR_reason_text(ERR_PACK(ERR_LIB_PEM, 0, PEM_R_NO_START_LINE)), "no start line");
    EXPECT_STREQ(ERR_function_text(ERR_PACK(ERR_LIB_ASN1, ASN1_F_ASN1_D2I_BIO, 0)), "ASN1_d2i_bio");
    EXPECT_STREQ(ERR_reason_text(ERR_PACK(ERR_LIB_ASN1, 0, ASN1_R_NOT_ENOUGH_DATA)), "not enough data");
    EXPECT_STREQ(ERR_function_text(ERR_PACK(ERR_LIB_ASN1, ASN1_F_D2I_X509, 0)), "D2I_X509");
}

}  // namespace
