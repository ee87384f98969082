// Exports digest states for digest_engines_test, which imports them in its own process. Each
// argument is "<md5|sha1|md2>:<message in hex>"; for each, one line with the state (in hex) that
// the digest exports after that message.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cryptocore/core/cc_catalogue.h"
#include "cryptocore/core/cc_entry.h"

namespace {

// Each argument is split at its colon in main, the name is looked up in the table, and
// export_after takes a new object through set_info, init, update and export before printing. A
// table row pairs the getter, which both selects the algorithm and yields the descriptor holding
// export_state, with the method offered to init. The exit code is 2 for a malformed argument and 1
// for an unknown name or a failed call.
struct digest {
    const char* name;
    int (*getter)(const void**);
    const cc_method* method;
};

const digest digests[] = {{"md5", cc_alginfo_md5, &cc_method_md5},
                          {"sha1", cc_alginfo_sha1, &cc_method_sha1},
                          {"md2", cc_alginfo_md2, &cc_method_md2}};

bool export_after(const digest& d, const std::vector<uint8_t>& message) {
    cc_algorithm* object = nullptr;
    if (cc_algorithm_create(&object) != cc_ok) return false;
    const cc_method* chooser[] = {d.method, nullptr};
    const void* type = nullptr;
    d.getter(&type);
    cc_bytes state{};
    // The chain stops at the first step that fails, so state is read only after a successful
    // export. An empty message skips the update, as data() of an empty vector may be null.
    const bool ok =
        cc_algorithm_set_info(object, d.getter, nullptr) == cc_ok &&
        cc_digest_init(object, nullptr, chooser, nullptr) == cc_ok &&
        (message.empty() ||
         cc_digest_update(object, message.data(), uint32_t(message.size()), nullptr) == cc_ok) &&
        static_cast<const cc_alginfo_type*>(type)->export_state(object, &state) == cc_ok;
    if (ok) {
        for (uint32_t i = 0; i < state.length; ++i) std::printf("%02x", state.data[i]);
        std::printf("\n");
    }
    cc_algorithm_destroy(&object);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* colon = std::strchr(argv[i], ':');
        if (!colon) return 2;
        const std::string name(argv[i], size_t(colon - argv[i]));
        std::vector<uint8_t> message;
        // Testing both characters keeps the step of two from passing the terminator. "616263"
        // gives 61, 62, 63; nothing after the colon gives the empty message.
        for (const char* p = colon + 1; p[0] && p[1]; p += 2) {
            unsigned byte = 0;
            if (std::sscanf(p, "%2x", &byte) != 1) return 2;
            message.push_back(uint8_t(byte));
        }
        const digest* found = nullptr;
        for (const digest& d : digests) {
            if (name == d.name) found = &d;
        }
        if (!found || !export_after(*found, message)) return 1;
    }
    return 0;
}
