// What every I/O object shares: life, chaining, the data calls through the kind's method table with
// the optional callback around them, the retry flags, and the library's texts.
#include <cstring>

#include "common/bio/bio.h"
#include "common/mem/mem.h"
#include "common/os/lock/lock.h"

namespace {

// The registered extra-data slots of the I/O-object class (process-wide).
PTR_STACK* g_ex_data_class = nullptr;

// Runs the callback before an operation; false when it stops the operation (its result is then in
// *result).
bool callback_allows(BIO* b, int operation, const char* parg, int iarg, int32_t larg, int32_t* result) {
    // The callback gets 1 as the provisional result. Returning above 0 lets the operation run; 0
    // or less becomes the operation's own result.
    if (!b->callback) return true;
    const int32_t r = b->callback(b, operation, parg, iarg, larg, 1);
    if (r > 0) return true;
    *result = r;
    return false;
}

// The callback's return value replaces the result, so one that only observes must hand back the
// result it was given. A read arrives here as 0x82, that is 2 with BIO_CB_RETURN added.
int32_t callback_after(BIO* b, int operation, const char* parg, int iarg, int32_t larg, int32_t result) {
    return b->callback ? b->callback(b, operation | BIO_CB_RETURN, parg, iarg, larg, result) : result;
}

}  // namespace

// Function codes are packed with library and reason 0, while the reasons below are bare codes. A
// zero entry ends each table, so new texts go before it.
ERR_STRING_DATA BIO_function_texts[] = {
    {ERR_PACK(0, BIO_F_ACPT_STATE, 0), "ACPT_STATE"},
    {ERR_PACK(0, BIO_F_BIO_CTRL, 0), "BIO_ctrl"},
    {ERR_PACK(0, BIO_F_BIO_GETS, 0), "BIO_gets"},
    {ERR_PACK(0, BIO_F_BIO_NEW, 0), "BIO_new"},
    {ERR_PACK(0, BIO_F_BIO_PUTS, 0), "BIO_puts"},
    {ERR_PACK(0, BIO_F_BIO_READ, 0), "BIO_read"},
    {ERR_PACK(0, BIO_F_BIO_WRITE, 0), "BIO_write"},
    {ERR_PACK(0, BIO_F_BUFFER_CTRL, 0), "BUFFER_CTRL"},
    {ERR_PACK(0, BIO_F_CONN_CTRL, 0), "CONN_CTRL"},
    {ERR_PACK(0, BIO_F_CONN_STATE, 0), "CONN_STATE"},
    {ERR_PACK(0, BIO_F_FILE_CTRL, 0), "FILE_CTRL"},
    {ERR_PACK(0, BIO_F_MEM_WRITE, 0), "MEM_WRITE"},
    {ERR_PACK(0, BIO_F_SSL_NEW, 0), "SSL_NEW"},
    {ERR_PACK(0, BIO_F_UDP_ACPT_STATE, 0), "UDP_ACPT_STATE"},
    {ERR_PACK(0, BIO_F_WSASTARTUP, 0), "WSASTARTUP"},
    {0, nullptr},
};

ERR_STRING_DATA BIO_reason_texts[] = {
    {BIO_R_BAD_FOPEN_MODE, "bad fopen mode"},
    {BIO_R_ERROR_SETTING_NBIO_ON_ACCEPTED_SOCKET, "error setting nbio on accepted socket"},
    {BIO_R_ERROR_SETTING_NBIO_ON_ACCEPT_SOCKET, "error setting nbio on accept socket"},
    {BIO_R_ERROR_SETTING_NBIO_ON_UDP_ACCEPT_SOCKET, "error setting nbio on udp accept socket"},
    {BIO_R_KEEPALIVE, "keepalive"},
    {BIO_R_NBIO_CONNECT_ERROR, "nbio connect error"},
    {BIO_R_NO_ACCEPT_PORT_SPECIFIED, "no accept port specified"},
    {BIO_R_NO_UDP_ACCEPT_PORT_SPECIFIED, "no udp accept port specified"},
    {BIO_R_NULL_PARAMETER, "null parameter"},
    {BIO_R_UNINITIALIZED, "uninitalised"},
    {BIO_R_UNSUPPORTED_METHOD, "unsupported method"},
    {BIO_R_WSASTARTUP, "wsastartup"},
    {0, nullptr},
};

// Gives the address of the pointer, so the slot stack can be installed through it while it is
// still null.
PTR_STACK** BIO_ex_data_class() { return &g_ex_data_class; }

// The caller receives the single reference. The fields are set before the kind's create runs, so
// create can override them, shutdown for example.
BIO* BIO_new(const BIO_METHOD* method) {
    auto* b = static_cast<BIO*>(MEM_alloc(sizeof(BIO)));
    if (!b) {
        ERR_add_error(ERR_LIB_BIO, BIO_F_BIO_NEW, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    std::memset(b, 0, sizeof(*b));
    b->method = method;
    b->shutdown = 1;
    b->references = 1;
    EX_DATA_new(g_ex_data_class, b, &b->ex_data);
    // When create fails, destroy is not called: the kind must have released its own data, and only
    // the extra data and the object are undone here.
    if (method && method->create && !method->create(b)) {
        EX_DATA_free(g_ex_data_class, b, &b->ex_data);
        MEM_free(b);
        return nullptr;
    }
    return b;
}

// Drops one reference and tears the object down when none is left. A return of 1 therefore does
// not mean the memory is gone, and the next object in the chain is not released.
int BIO_release(BIO* b) {
    if (!b) return 0;
    const int last = LOCK_drop_ref(&b->references, LOCK_BIO);
    if (last < 0) return 0;  // the count cannot be trusted: keep the object rather than free it twice
    if (last == 0) return 1;
    int32_t vetoed;
    // A veto skips the whole teardown, and the callback's value is returned.
    if (!callback_allows(b, BIO_CB_FREE, nullptr, 0, 0, &vetoed)) return vetoed;
    // Extra data and the kind's data are released while the object is still valid; its own memory
    // goes last.
    EX_DATA_free(g_ex_data_class, b, &b->ex_data);
    if (b->method && b->method->destroy) b->method->destroy(b);
    MEM_free(b);
    return 1;
}

void BIO_free_chain(BIO* b) {
    while (b) {
        // The count and the link are read before the release, which may free b. In a chain A, B, C
        // with counts 1, 2, 1, A is freed, B drops to 1 and the walk stops with C untouched.
        const int references = b->references;
        BIO* next = b->next_bio;
        if (BIO_release(b) <= 0) break;
        if (references > 1) break;  // still in use elsewhere, and so is the rest of the chain
        b = next;
    }
}

// b may be the head of a chain itself and is linked whole. No reference is added, so
// BIO_free_chain on the result also releases b's part. A null chain returns b without sending a
// push command.
BIO* BIO_append(BIO* chain, BIO* b) {
    if (!chain) return b;
    BIO* last = chain;
    while (last->next_bio) last = last->next_bio;
    last->next_bio = b;
    if (b) b->prev_bio = last;
    BIO_ctrl(chain, BIO_CTRL_PUSH, 0, nullptr);
    return chain;
}

// Takes b out, joins its neighbours and returns the object that followed it. Reference counts do
// not change, so b still has to be released by its holder.
BIO* BIO_unlink(BIO* b) {
    if (!b) return nullptr;
    BIO* next = b->next_bio;
    if (b->prev_bio) b->prev_bio->next_bio = next;
    if (next) next->prev_bio = b->prev_bio;
    b->next_bio = nullptr;
    b->prev_bio = nullptr;
    // Sent after the links are cleared, so a filter that forwards commands, such as the buffering
    // one, cannot pass it on to its former neighbour.
    BIO_ctrl(b, BIO_CTRL_POP, 0, nullptr);
    return next;
}

namespace {

// The frame every data call shares: the kind must offer the operation (else "unsupported method",
// -2), the callback may stop it, the object must be initialised (else "uninitalised", -2); then the
// kind's call, and the callback's word on the result.
template <class Call>
int data_call(BIO* b, bool offered, int function, int operation, const char* parg, int iarg, Call call) {
    // The caller works out offered before this test, so that expression needs its own null check
    // on b; the call itself runs only after b has passed.
    if (!b || !offered) {
        ERR_add_error(ERR_LIB_BIO, function, BIO_R_UNSUPPORTED_METHOD);
        return -2;
    }
    int32_t result;
    // A veto returns before the init test and without the second callback; an uninitialised object
    // skips the second callback too.
    if (!callback_allows(b, operation, parg, iarg, 0, &result)) return result;
    if (!b->init) {
        ERR_add_error(ERR_LIB_BIO, function, BIO_R_UNINITIALIZED);
        return -2;
    }
    result = call();
    return callback_after(b, operation, parg, iarg, 0, result);
}

}  // namespace

// A negative length or size never reaches a kind: it reads, writes or gets nothing.
int BIO_read(BIO* b, void* buf, int len) {
    return data_call(b, b && b->method && b->method->read, BIO_F_BIO_READ, BIO_CB_READ, static_cast<const char*>(buf),
                     len, [&] {
                         // A negative length gives 0 here, inside the frame, so the callbacks
                         // still see the call. The counter takes the kind's result, before the
                         // callback can change it.
                         const int n = len < 0 ? 0 : b->method->read(b, static_cast<char*>(buf), len);
                         if (n > 0) b->num_read += static_cast<uint32_t>(n);
                         return n;
                     });
}

int BIO_write(BIO* b, const void* data, int len) {
    // A null object gives 0 with no error queued, whereas BIO_read reports -2 through data_call.
    if (!b) return 0;
    return data_call(b, b->method && b->method->write, BIO_F_BIO_WRITE, BIO_CB_WRITE, static_cast<const char*>(data),
                     len, [&] {
                         const int n = len < 0 ? 0 : b->method->write(b, static_cast<const char*>(data), len);
                         // A count of 0 or less after the kind's write turns the result into 0,
                         // queues a fatal error and leaves num_write alone.
                         if (b->references <= 0) {
                             ERR_add_error(ERR_LIB_BIO, BIO_F_BIO_WRITE, ERR_R_FATAL_INTERNAL_ERROR);
                             return 0;
                         }
                         if (n > 0) b->num_write += static_cast<uint32_t>(n);
                         return n;
                     });
}

int BIO_puts(BIO* b, const char* text) {
    // The callback gets the text with an int argument of 0, not its length. A null text gives 0
    // without reaching the kind.
    return data_call(b, b && b->method && b->method->puts, BIO_F_BIO_PUTS, BIO_CB_PUTS, text, 0, [&] {
        const int n = text ? b->method->puts(b, text) : 0;
        if (n > 0) b->num_write += static_cast<uint32_t>(n);
        return n;
    });
}

int BIO_gets(BIO* b, char* buf, int size) {
    // Unlike BIO_read, this leaves num_read unchanged.
    return data_call(b, b && b->method && b->method->gets, BIO_F_BIO_GETS, BIO_CB_GETS, buf, size,
                     [&] { return buf && size > 0 ? b->method->gets(b, buf, size) : 0; });
}

// There is no init test, unlike in data_call, so commands also reach an object that has nothing to
// work on yet. The callback receives cmd as its int argument.
int32_t BIO_ctrl(BIO* b, int cmd, int32_t larg, void* parg) {
    if (!b) return 0;
    if (!b->method || !b->method->ctrl) {
        ERR_add_error(ERR_LIB_BIO, BIO_F_BIO_CTRL, BIO_R_UNSUPPORTED_METHOD);
        return -2;
    }
    int32_t result;
    if (!callback_allows(b, BIO_CB_CTRL, static_cast<const char*>(parg), cmd, larg, &result)) return result;
    result = b->method->ctrl(b, cmd, larg, parg);
    return callback_after(b, BIO_CB_CTRL, static_cast<const char*>(parg), cmd, larg, result);
}

// The kind receives the address of a parameter that ends with this call, so it must use the value
// at once and not keep the pointer.
int32_t BIO_ctrl_int_arg(BIO* b, int cmd, int32_t larg, int iarg) { return BIO_ctrl(b, cmd, larg, &iarg); }

// These return the bit itself, so a set write flag reads as 2 and a set special flag as 4. The -1
// for a null object also counts as true in a plain test.
int BIO_retry_read(const BIO* b) { return b ? b->flags & BIO_FLAGS_READ : -1; }
int BIO_retry_write_flag(const BIO* b) { return b ? b->flags & BIO_FLAGS_WRITE : -1; }
int BIO_retry_special(const BIO* b) { return b ? b->flags & BIO_FLAGS_IO_SPECIAL : -1; }
int BIO_get_retry_reason(const BIO* b) { return b ? b->retry_reason : -1; }

void BIO_set_read_retry(BIO* b) { b->flags |= BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY; }
void BIO_set_write_retry(BIO* b) { b->flags |= BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY; }
// Other flag bits and retry_reason are left as they are.
void BIO_clear_retry_flags(BIO* b) { b->flags &= ~(BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY); }

// Flags are added, not replaced, so callers clear their own first. A stale 0x0A joined with the
// next object's 0x09 would give 0x0B and ask for both read and write.
void BIO_inherit_retry(BIO* b) {
    if (!b || !b->next_bio) return;
    b->flags |= b->next_bio->flags & (BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    b->retry_reason = b->next_bio->retry_reason;
}
