// The MD5 random object of the certificate utilities and its process-wide seed. The seed is
// gathered from the machine on first use (at most 500 bytes of time, a fixed text and machine
// status, digested with MD5) and moves on after every object: seed = MD5(seed || MD5(R)), where R
// are the 16 bytes the new object drew first. The seed itself never leaves the process.
#include <ctime>
#include <string>

#include "base/bytes.h"
#include "base/wipe.h"
#include "cryptocore/core/cc_catalogue.h"
#include "cryptocore/core/cc_entry.h"
#include "cryptocore/core/cc_objects.h"
#include "hostenroll/certutil/cert_internal.h"
#include "hostenroll/certutil/cert_util.h"
#include "hostenroll/coremd5/qv_md5_digest.h"
#include "platform/win32/handles.h"
#include "platform/win32/machine.h"
#include "platform/win32/machine_status.h"
#include "platform/win32/sysinfo.h"
#include "platform/win32/systime.h"

namespace {

constexpr size_t kSeedMaterial = 500;
constexpr char kSeedText[5] = {'Q', 'V', 'c', 'r', 't'};

// The process seed; used from one thread, as the rest of the agent library's process state.
struct ProcessSeed {
    bool gathered = false;
    uint8_t value[16] = {};
};
ProcessSeed g_seed;

// Seed material, at most kSeedMaterial bytes: whatever would not fit is cut.
class Material {
public:
    void add(const void* data, size_t n) {
        const size_t room = kSeedMaterial - used_;
        if (n > room) n = room;
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i) bytes_[used_ + i] = p[i];
        used_ += n;
    }
    void add32(uint32_t v) {
        uint8_t b[4];
        base::store_le32(b, v);
        add(b, 4);
    }
    const uint8_t* data() const { return bytes_; }
    size_t size() const { return used_; }
    ~Material() { base::secure_wipe(bytes_, sizeof bytes_); }

private:
    uint8_t bytes_[kSeedMaterial] = {};
    size_t used_ = 0;
};

uint32_t handle_word(const void* handle) { return uint32_t(reinterpret_cast<uintptr_t>(handle)); }

void add_machine_data(Material& m) {
    POINT cursor{};
    GetCursorPos(&cursor);
    m.add32(uint32_t(cursor.x));
    m.add32(uint32_t(cursor.y));
    MEMORYSTATUS memory{};
    GlobalMemoryStatus(&memory);
    for (DWORD word : {memory.dwLength, memory.dwMemoryLoad, memory.dwTotalPhys, memory.dwAvailPhys,
                       memory.dwTotalPageFile, memory.dwAvailPageFile, memory.dwTotalVirtual,
                       memory.dwAvailVirtual}) {
        m.add32(word);
    }
    m.add32(0x100000);
    m.add32(GetLogicalDrives());
    m.add32(GetQueueStatus(QS_ALLINPUT));
    m.add32(handle_word(GetClipboardOwner()));
    m.add32(0x100000);
    char computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD computer_length = sizeof computer;
    if (GetComputerNameA(computer, &computer_length)) m.add(computer, computer_length);
    char volume[256] = {}, file_system[256] = {};
    DWORD serial = 0, component = 0, flags = 0;
    if (GetVolumeInformationA(nullptr, volume, sizeof volume, &serial, &component, &flags,
                              file_system, sizeof file_system)) {
        m.add(volume, std::char_traits<char>::length(volume));
        m.add32(serial);
        m.add32(component);
        m.add32(flags);
        m.add(file_system, std::char_traits<char>::length(file_system));
    }
    DWORD sectors = 0, bytes = 0, free_clusters = 0, clusters = 0;
    if (GetDiskFreeSpaceA(nullptr, &sectors, &bytes, &free_clusters, &clusters)) {
        for (DWORD word : {sectors, bytes, free_clusters, clusters}) m.add32(word);
    }
    m.add32(handle_word(GetActiveWindow()));
    m.add32(handle_word(GetCurrentProcess()));
    m.add32(GetCurrentProcessId());
    m.add32(GetTickCount());
}

int gather_seed(uint8_t seed[16]) {
    Material m;
    m.add32(uint32_t(std::time(nullptr)));
    m.add(kSeedText, sizeof kSeedText);
    add_machine_data(m);
    m.add32(uint32_t(std::time(nullptr)));
    return QVMd5Digest(int32_t(m.size()), m.data(), seed);
}

// Seeds a new random object with the process seed and draws its first 16 bytes.
int seed_and_draw(cc_algorithm* random, uint8_t drawn[16]) {
    const cc_method* chooser[] = {&cc_method_md5_random, nullptr};
    int status = cc_algorithm_set_info(random, cc_alginfo_md5_random, nullptr);
    if (status == cc_ok) status = cc_random_init(random, chooser, nullptr);
    if (status != cc_ok) return status;
    if (!g_seed.gathered) {
        status = gather_seed(g_seed.value);
        if (status != 0) return status;
        g_seed.gathered = true;
    }
    status = cc_random_seed(random, g_seed.value, 16, nullptr);
    if (status == cc_ok) status = cc_random_generate(random, drawn, 16, nullptr);
    return status;
}

// seed = MD5(seed || MD5(drawn)).
int move_seed_on(const uint8_t drawn[16]) {
    uint8_t joined[32];
    int status = QVMd5Digest(16, drawn, joined + 16);
    for (int i = 0; i < 16 && status == 0; ++i) joined[i] = g_seed.value[i];
    uint8_t next[16];
    if (status == 0) status = QVMd5Digest(32, joined, next);
    for (int i = 0; i < 16 && status == 0; ++i) g_seed.value[i] = next[i];
    base::secure_wipe(joined, sizeof joined);
    base::secure_wipe(next, sizeof next);
    return status;
}

}  // namespace

int QVRandomObjectCreate(cc_algorithm** random) {
    if (!random) return cc_err_null_data;
    *random = nullptr;
    int status = cc_algorithm_create(random);
    if (status != cc_ok) return status;
    uint8_t drawn[16];
    status = seed_and_draw(*random, drawn);
    if (status == cc_ok) status = move_seed_on(drawn);
    base::secure_wipe(drawn, sizeof drawn);
    if (status != cc_ok) cc_algorithm_destroy(random);
    return status;
}

namespace certutil {

void process_seed_for_test(uint8_t seed[16]) {
    for (int i = 0; i < 16; ++i) seed[i] = g_seed.value[i];
}

void set_process_seed_for_test(const uint8_t seed[16]) {
    for (int i = 0; i < 16; ++i) g_seed.value[i] = seed[i];
    g_seed.gathered = true;
}

}  // namespace certutil
