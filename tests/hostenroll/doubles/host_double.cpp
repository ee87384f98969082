/*
 * Defines gethostname inside the test binary, so that calls to it arrive here instead of in the C
 * library. Requested failures are used up first, then the chosen name is given, or the real
 * function is asked when none is set.
 */
#include "tests/hostenroll/doubles/host_double.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/win32/machine.h"

namespace {

HostDouble g_host;

}  // namespace

HostDouble& host_double() {
    return g_host;
}
void reset_host_double() {
    g_host = HostDouble{};
}

void write_hosts_file(const std::string& lines) {
    win32::ensure_machine();
    const std::string dir =
        win32::host_path(std::string(win32::kSystemDirectory) + "\\drivers\\etc");
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/hosts") << lines;
}

// The C library's gethostname, which the platform layer asks for the local host name.
extern "C" int gethostname(char* name, size_t length) noexcept {
    ++g_host.host_name_calls;
    if (g_host.host_name_failures > 0) {
        --g_host.host_name_failures;
        errno = EAGAIN;
        return -1;
    }
    if (g_host.local_name.empty()) {
        using Real = int (*)(char*, size_t);
        // RTLD_NEXT finds the next definition after this one; a plain call to gethostname would
        // recurse.
        static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "gethostname"));
        return real(name, length);
    }
    // A name as long as the buffer is refused too, since strcpy also writes the terminating zero.
    if (g_host.local_name.size() >= length) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::strcpy(name, g_host.local_name.c_str());
    return 0;
}
