// The local host name for the registration tests: the name the test chooses, and failures of the
// system call a test can ask for. Look-ups of that name then go through the emulated machine's
// hosts file as they do in the product.
#pragma once

#include <string>

struct HostDouble {
    std::string local_name;      // what gethostname gives; empty: the machine's own name
    int host_name_failures = 0;  // gethostname fails this many more times
    int host_name_calls = 0;
};

HostDouble& host_double();
void reset_host_double();

// Writes the emulated machine's hosts file (lines "address name alias...").
void write_hosts_file(const std::string& lines);
