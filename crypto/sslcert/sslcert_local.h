// The operation type of every slot, shared by the registration and the dispatch entries so that both
// agree at compile time. Private to crypto/sslcert.
#pragma once

#include <cstdint>

#include "crypto/pem/pem.h"
#include "crypto/sslcert/sslcert.h"

// Ties each slot number to one function signature at compile time, while the table itself holds
// every operation under a single untyped pointer type. Registration goes through sslcert_register,
// which accepts only a function of the slot's signature and erases its type; dispatch goes through
// sslcert_operation, which restores that same type. Because both look the signature up in
// SlotType, changing a specialisation makes any mismatched registration or call fail to compile.
// Code that calls SSLCERT_SET_SLOT directly bypasses this check.
struct EVP_MD;
struct ASN1_STRING;

// Declared without a definition on purpose: a slot number that has no specialisation below cannot
// be registered or dispatched through the templates, because the compiler finds no member type. A
// new slot therefore needs its line here before anything can use it.
template <int Slot>
struct SlotType;

template <> struct SlotType<SSLCERT_SLOT_NEW> { using type = X509*(); };
// The operation returns an int, but SSLCERT_FREE is a void entry and drops it. The same holds for
// REFERENCE_INC below.
template <> struct SlotType<SSLCERT_SLOT_FREE> { using type = int(X509*); };
template <> struct SlotType<SSLCERT_SLOT_VERIFY> { using type = int(const X509*, EVP_PKEY*); };
template <> struct SlotType<SSLCERT_SLOT_DIGEST> { using type = int(const X509*, const EVP_MD*, uint8_t*, unsigned*); };
// Called with a null cursor, the encoder must return the length without writing; SSLCERT_DUP
// depends on this to size its buffer.
template <> struct SlotType<SSLCERT_SLOT_TO_BINARY> { using type = int32_t(const X509*, uint8_t**); };
// The decoder takes a cursor to the input pointer, not the pointer itself, and the first argument
// may be null when the caller wants only the returned object, as SSLCERT_DUP does.
template <> struct SlotType<SSLCERT_SLOT_FROM_BINARY> { using type = X509*(X509**, const uint8_t**, int32_t); };
template <> struct SlotType<SSLCERT_SLOT_REFERENCE_INC> { using type = int(X509*); };
template <> struct SlotType<SSLCERT_SLOT_GET_SIGNATURE_TYPE> { using type = int(const X509*); };
template <> struct SlotType<SSLCERT_SLOT_SUBJECT_NAME_CMP> { using type = int(const X509*, const X509*); };
template <> struct SlotType<SSLCERT_SLOT_GET_ISSUER_NAME> { using type = X509_NAME*(const X509*); };
template <> struct SlotType<SSLCERT_SLOT_GET_SUBJECT_NAME> { using type = X509_NAME*(const X509*); };
template <> struct SlotType<SSLCERT_SLOT_GET_PUBKEY> { using type = EVP_PKEY*(X509*); };
// This slot and the two date slots share one signature, so the compiler cannot notice if their
// adapters are registered in each other's place. The filled item points at bytes inside the
// certificate and is valid no longer than they are.
template <> struct SlotType<SSLCERT_SLOT_GET_SERIALNUMBER_INFO> { using type = int(const X509*, SSLCERT_ITEM*); };
template <> struct SlotType<SSLCERT_SLOT_GET_NOTAFTER> { using type = int(const X509*, SSLCERT_ITEM*); };
template <> struct SlotType<SSLCERT_SLOT_GET_NOTBEFORE> { using type = int(const X509*, SSLCERT_ITEM*); };
template <> struct SlotType<SSLCERT_SLOT_NAME_NEW> { using type = X509_NAME*(); };
template <> struct SlotType<SSLCERT_SLOT_NAME_FREE> { using type = void(X509_NAME*); };
template <> struct SlotType<SSLCERT_SLOT_NAME_DUP> { using type = X509_NAME*(const X509_NAME*); };
template <> struct SlotType<SSLCERT_SLOT_NAME_HASH> { using type = uint32_t(const X509_NAME*); };
template <> struct SlotType<SSLCERT_SLOT_NAME_CMP> { using type = int(const X509_NAME*, const X509_NAME*); };
template <> struct SlotType<SSLCERT_SLOT_NAME_FROM_BINARY> { using type = X509_NAME*(X509_NAME**, const uint8_t**, int32_t); };
template <> struct SlotType<SSLCERT_SLOT_NAME_GET_INFO> { using type = int(const X509_NAME*, SSLCERT_ITEM*); };
template <> struct SlotType<SSLCERT_SLOT_NAME_GET_ENTRY_COUNT> { using type = int(const X509_NAME*); };
template <> struct SlotType<SSLCERT_SLOT_NAME_GET_ENTRY> { using type = X509_NAME_ENTRY*(const X509_NAME*, int); };
// One call fills two items, the entry's object and its value, in that order. Both have the same
// type, so swapped arguments would compile.
template <> struct SlotType<SSLCERT_SLOT_NAME_ENTRY_GET_INFO> {
    using type = int(const X509_NAME_ENTRY*, SSLCERT_ITEM*, SSLCERT_ITEM*);
};
template <> struct SlotType<SSLCERT_SLOT_STORE_GET_BY_SUBJECT> {
    using type = int(X509_STORE_CTX*, int, const X509_NAME*, STORE_OBJECT*);
};
// The check's verdict travels through the int32_t pointer, apart from the int return value. The
// application's function pointer is passed as an argument, so the slot holds the adapter and never
// the application's own function.
template <> struct SlotType<SSLCERT_SLOT_DO_APPLICATION_CB> {
    using type = int(SSL*, PTR_STACK*, SSLCERT_APPLICATION_CHECK, void*, int32_t*);
};
template <> struct SlotType<SSLCERT_SLOT_DO_VERIFY_CB> {
    using type = int(SSL*, PTR_STACK*, X509_STORE*, SSLCERT_CHAIN_VERIFY_CB, void*, int32_t*);
};
template <> struct SlotType<SSLCERT_SLOT_NAME_TO_BINARY> { using type = int32_t(const X509_NAME*, uint8_t**); };
template <> struct SlotType<SSLCERT_SLOT_CHECK_PKEY> { using type = int(X509*, EVP_PKEY*); };
template <> struct SlotType<SSLCERT_SLOT_PEM_READ_BIO> { using type = X509*(BIO*, X509**, PEM_PASSWORD_CB); };
template <> struct SlotType<SSLCERT_SLOT_FROM_BINARY_BIO> { using type = X509*(BIO*, X509**); };
template <> struct SlotType<SSLCERT_SLOT_STORE_NEW> { using type = X509_STORE*(); };
template <> struct SlotType<SSLCERT_SLOT_STORE_FREE> { using type = void(X509_STORE*); };
template <> struct SlotType<SSLCERT_SLOT_STORE_LOAD_LOCATIONS> { using type = int(X509_STORE*, const char*, const char*); };
template <> struct SlotType<SSLCERT_SLOT_STORE_SET_DEFAULT_PATHS> { using type = int(X509_STORE*); };
template <> struct SlotType<SSLCERT_SLOT_STORE_SET_VERIFY_CB> { using type = int(X509_STORE*, SSLCERT_STORE_VERIFY_CB); };
template <> struct SlotType<SSLCERT_SLOT_STORE_CTX_NEW> { using type = X509_STORE_CTX*(); };
// There is no result, so a caller of SSLCERT_STORE_CTX_INIT learns of an empty slot only from the
// error queue.
template <> struct SlotType<SSLCERT_SLOT_STORE_CTX_INIT> { using type = void(X509_STORE_CTX*, X509_STORE*, X509*, PTR_STACK*); };
template <> struct SlotType<SSLCERT_SLOT_STORE_CTX_FREE> { using type = void(X509_STORE_CTX*); };
template <> struct SlotType<SSLCERT_SLOT_STORE_CTX_CLEANUP> { using type = void(X509_STORE_CTX*); };
// The int is the new index; SSLCERT_STORE_CTX_GET_EX_NEW_INDEX answers -1 in its place when the
// slot is empty.
template <> struct SlotType<SSLCERT_SLOT_STORE_CTX_GET_EX_NEW_INDEX> {
    using type = int(int32_t, void*, EX_DATA_NEW_FN, EX_DATA_DUP_FN, EX_DATA_FREE_FN);
};
template <> struct SlotType<SSLCERT_SLOT_STORE_CTX_CLEANUP_EX_DATA> { using type = void(); };
template <> struct SlotType<SSLCERT_SLOT_STORE_CTX_SET_EX_DATA> { using type = int(X509_STORE_CTX*, int, void*); };
template <> struct SlotType<SSLCERT_SLOT_STORE_CTX_GET_EX_DATA> { using type = void*(const X509_STORE_CTX*, int); };
template <> struct SlotType<SSLCERT_SLOT_STORE_CTX_GET_ERROR> { using type = int(const X509_STORE_CTX*); };
template <> struct SlotType<SSLCERT_SLOT_STORE_CTX_SET_ERROR> { using type = void(X509_STORE_CTX*, int); };
template <> struct SlotType<SSLCERT_SLOT_STORE_CTX_GET_ERROR_DEPTH> { using type = int(const X509_STORE_CTX*); };
template <> struct SlotType<SSLCERT_SLOT_STORE_CTX_GET_CURRENT_CERT> { using type = X509*(const X509_STORE_CTX*); };
// The signature is identical to that of PKEY_FROM_PUBKEY_BINARY, although the two decode different
// encodings. Only the slot number keeps them apart, so take care when registering them.
template <> struct SlotType<SSLCERT_SLOT_PKEY_FROM_BINARY> { using type = EVP_PKEY*(int, EVP_PKEY**, const uint8_t**, int32_t); };
template <> struct SlotType<SSLCERT_SLOT_PKEY_NEW> { using type = EVP_PKEY*(); };
template <> struct SlotType<SSLCERT_SLOT_PKEY_FREE> { using type = void(EVP_PKEY*); };
template <> struct SlotType<SSLCERT_SLOT_PKEY_FROM_PUBKEY_BINARY> {
    using type = EVP_PKEY*(int, EVP_PKEY**, const uint8_t**, int32_t);
};
template <> struct SlotType<SSLCERT_SLOT_PKEY_REFERENCE_INC> { using type = void(EVP_PKEY*); };
template <> struct SlotType<SSLCERT_SLOT_GET_VERSION> { using type = int(const X509*); };
template <> struct SlotType<SSLCERT_SLOT_NAME_ONELINE> { using type = char*(const X509_NAME*, char*, int); };
template <> struct SlotType<SSLCERT_SLOT_GET_EXTENSION> {
    using type = int(const X509*, const char*, int*, const uint8_t**, int32_t*);
};
template <> struct SlotType<SSLCERT_SLOT_GET_METH_DATA> { using type = void*(const X509*); };
template <> struct SlotType<SSLCERT_SLOT_SET_METH_DATA> { using type = void(X509*, void*); };
template <> struct SlotType<SSLCERT_SLOT_STORE_SET_METH_DATA> { using type = int(X509_STORE*, void*); };
template <> struct SlotType<SSLCERT_SLOT_STORE_ADD_CERT> { using type = int(X509_STORE*, X509*); };
// Setter and getter differ only in the const on the last parameter: here the value is read, in the
// next slot it is filled in.
template <> struct SlotType<SSLCERT_SLOT_PKEY_SET_INFO> { using type = int(EVP_PKEY*, int32_t, const KEY_VALUE*); };
template <> struct SlotType<SSLCERT_SLOT_PKEY_GET_INFO> { using type = int(EVP_PKEY*, int32_t, KEY_VALUE*); };

// Stores a typed operation in its slot.
template <int Slot>
int sslcert_register(typename SlotType<Slot>::type* operation) {
    // A function pointer may be cast to another function pointer type and back without loss, but
    // calling it through the wrong type is undefined. The erased pointer must therefore be called
    // only after sslcert_operation has restored its type. The result is that of SSLCERT_SET_SLOT:
    // 1 when stored, 0 for a number that does not exist.
    return SSLCERT_SET_SLOT(Slot, reinterpret_cast<SSLCERT_OPERATION>(operation));
}

// The typed operation of a slot, or null.
template <int Slot>
typename SlotType<Slot>::type* sslcert_operation() {
    // The cast goes back to exactly the type sslcert_register took, which makes the call valid. A
    // null stays null through the cast, so callers must test the result before calling it.
    return reinterpret_cast<typename SlotType<Slot>::type*>(SSLCERT_GET_SLOT(Slot));
}

// Records "not supported" under an entry's function code.
void sslcert_not_supported(int function, const char* file = __builtin_FILE(), int line = __builtin_LINE());
