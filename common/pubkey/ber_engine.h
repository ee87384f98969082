// The BER template engine: a small virtual machine that runs a template (a program of 32-bit
// instruction words) over a tree of BER elements parsed from the input, and stores chosen elements as
// items of a parameter list. The RSA key decoders run the two templates declared at the end.
//
// Instruction word: byte 0 the operation (high nibble the handler 0-15, low nibble its sub-code),
// bytes 1-3 the operands b1, b2, b3. An operand with bit 7 set names register (operand & 15) where the
// handler allows it. A word of 0 ends the program.
//
// Results are 0 or a code: the tree's codes below, or the 100xx family of common/lib/lib.h. Nothing
// is queued in the error queue.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/pubkey/info_list.h"

// Codes of the parser and the engine besides the 100xx family.
enum BER_CODE : int {
    BER_E_TRUNCATED = 2,            // the input ends inside an element; also: no call-out installed
    BER_E_BAD_HEADER = 3,           // more than four length octets, or a tag past 32 bits
    BER_E_TREE_FULL = 6,            // a tree that may not grow is full
    BER_E_WRONG_TAG = 7,
    BER_E_INTEGER_TOO_LONG = 9,     // more than four content octets where a register is filled
    BER_E_STRAY_EOC = 11,           // end-of-contents without an indefinite-length parent
    BER_E_INDEFINITE_PRIMITIVE = 12,
    BER_E_TOO_DEEP = 13,            // constructed elements nested deeper than BER_MAX_DEPTH
};
inline constexpr int BER_MAX_DEPTH = 64;

// Identifier flags of a node: class in bits 6-7, constructed, indefinite length.
inline constexpr uint8_t BER_ID_CLASS_MASK = 0xC0;
inline constexpr uint8_t BER_ID_CONSTRUCTED = 0x20;
inline constexpr uint8_t BER_ID_INDEFINITE = 0x02;
// Node flags.
inline constexpr uint8_t BER_NODE_EXTRA_OCTET = 0x04;   // one leading content octet is kept aside
inline constexpr uint8_t BER_NODE_FROM_OUTSIDE = 0x08;  // content set from an item, not the input
inline constexpr uint8_t BER_NODE_CONSUMED = 0x10;
inline constexpr uint8_t BER_NODE_REPLACED = 0x20;      // content no longer lies in the input

struct BER_NODE {
    uint32_t content_length;
    const uint8_t* content;
    uint8_t header[11];             // the identifier and length octets as read
    uint8_t header_length;
    uint32_t length_read;           // streaming: content read so far
    uint32_t length_expected;       // streaming: content still expected
    uint32_t tag;
    uint8_t id_flags;
    uint8_t node_flags;
    uint8_t extra_octet;
    int32_t parent;                 // node indexes, -1 for none
    int32_t next_sibling;
    int32_t first_child;
};

// Tree flags.
inline constexpr int32_t BER_TREE_ALLOCATED = 0x01;
inline constexpr int32_t BER_TREE_GROWABLE = 0x02;  // the node array is owned and grows by 20 nodes

struct BER_TREE {
    BER_NODE* nodes;
    int32_t count;
    int32_t capacity;
    int32_t flags;
};

struct BER_ENGINE;
struct BER_TEMPLATE {
    const uint32_t* words;
    int32_t count;  // words, the terminating 0 included
};

using BER_HANDLER = int (*)(BER_ENGINE* engine, int sub, int b1, int b2, int b3);
using BER_CALLOUT = int (*)(BER_ENGINE* engine, INFO_LIST* list, int32_t* registers, int code, int type,
                            int subtype);
struct BER_STREAM_METHODS {
    int (*parse)(BER_TREE* tree, const uint8_t* input, uint32_t length, uint32_t* consumed);
};

// Engine flags.
inline constexpr uint32_t BER_ENGINE_ALLOCATED = 0x01;
inline constexpr uint32_t BER_ENGINE_TRACE = 0x02;     // the call-out runs with code -1 before each instruction
inline constexpr uint32_t BER_ENGINE_BORROW = 0x04;    // items refer to the input instead of copies

struct BER_ENGINE {
    const BER_HANDLER* handlers;       // 16 entries
    const BER_STREAM_METHODS* stream;
    BER_TREE tree;
    int32_t registers[16];
    int32_t pc;                        // index of the next instruction
    int32_t count;                     // instructions, the terminating 0 included
    const uint32_t* program;
    int32_t* labels;                   // label number -> index after the label, -1 when undefined
    int32_t label_count;
    int32_t* marks;                    // saved node indexes
    int32_t mark_count;
    int32_t current;                   // current node index, -1 for none
    BER_CALLOUT callout;
    INFO_LIST* callout_list;
    int32_t resume;
    uint32_t flags;
    BER_NODE* current_node;            // for the call-out
    int32_t child_flag;
    int32_t halted;                    // an end operation ran
    int32_t result;                    // the value it ended with
};

// The decoding variant's handler and stream tables.
extern const BER_HANDLER BER_decoding_handlers[16];
extern const BER_STREAM_METHODS BER_decoding_stream;

int BER_ENGINE_init(BER_ENGINE* engine, const BER_STREAM_METHODS* stream, const BER_HANDLER* handlers);
void BER_ENGINE_release(BER_ENGINE* engine);
int BER_ENGINE_set_callout(BER_ENGINE* engine, BER_CALLOUT callout);
int BER_ENGINE_run(BER_ENGINE* engine, const BER_TEMPLATE* program, INFO_LIST* list, const uint8_t* input,
                   uint32_t length, uint32_t* consumed);
// Runs a template over the input with the decoding tables and the item call-out, items referring to
// the input.
int BER_decode_with_template(const BER_TEMPLATE* program, INFO_LIST* list, const uint8_t* input,
                             uint32_t length, uint32_t* consumed);

// Parses one complete element (and everything inside it) into the tree; *consumed gets its size.
int BER_TREE_parse(BER_TREE* tree, const uint8_t* input, uint32_t length, uint32_t* consumed);
void BER_TREE_release(BER_TREE* tree);

// The call-out of the decoding templates: reads and writes list items addressed by (type, subtype).
int BER_item_callout(BER_ENGINE* engine, INFO_LIST* list, int32_t* registers, int code, int type, int subtype);

// Call-out codes.
enum BER_CALLOUT_CODE : int {
    BER_CALL_TRACE = -1,
    BER_CALL_EXISTS = 64,           // r0 = 1 when the item exists
    BER_CALL_NODE_FROM_ITEM = 65,   // the node becomes a primitive element: tag = item value, content = item data
    BER_CALL_STORE = 66,            // the node's content becomes the item (value = its tag)
    BER_CALL_STORE_NUMBER = 67,     // r0 becomes the item (value 2, number in length)
    BER_CALL_LENGTH = 68,           // r0 = the item's length
    BER_CALL_CONTENT_FROM_ITEM = 69,
    BER_CALL_STORE_ELEMENT = 70,    // like 66 with the header included
    BER_CALL_APPEND = 71,           // append the node's content to the item (or the output item (1,16))
    BER_CALL_EXISTS_OR_OUTPUT = 72,
    BER_CALL_FEED_OUTSIDE = 73,     // feed the node from the item or the input item (1,16); marks it
    BER_CALL_FEED = 74,
};

// The RSA key templates: public key SEQUENCE { n, e } to items (16,16), (16,17); private key
// SEQUENCE { version, n, e, d, p, q, dP, dQ, qInv [, otherPrimeInfos] } to items (16,16), (16,17),
// (16,18), (16,22), (16,19), (16,23), (16,20), (16,24), further primes from (16,25) on in threes, and
// the prime count as item (16,1).
extern const BER_TEMPLATE BER_RSA_public_key_template;
extern const BER_TEMPLATE BER_RSA_private_key_template;
