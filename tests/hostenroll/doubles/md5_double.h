// MD5 through the agent library's own digest, for the registration tests; the test can make it
// fail.
#pragma once

struct Md5Double {
    bool fail = false;
    int calls = 0;
};

Md5Double& md5_double();
