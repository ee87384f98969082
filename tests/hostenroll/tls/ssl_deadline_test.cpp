// The bound of one socket wait under a connection deadline, at given instants of the clock.
#include <gtest/gtest.h>

#include <chrono>

#include "hostenroll/tls/ssl_layer.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::microseconds;
using std::chrono::seconds;

TEST(SslWaitBound, IsThePerWaitBoundCutToWhatIsLeft) {
    const SslClock::time_point now = SslClock::time_point() + std::chrono::hours(1000);
    const milliseconds per_wait = seconds(30);
    struct Case {
        const char* what;
        SslClock::time_point deadline;
        milliseconds bound;
    };
    const Case cases[] = {
        {"no deadline", kSslNoDeadline, per_wait},
        {"more left than one wait", now + seconds(120), per_wait},
        {"exactly one wait left", now + seconds(30), per_wait},
        {"less left than one wait", now + milliseconds(1500), milliseconds(1500)},
        // A wait of zero would be a wait without limit on a socket: what is left rounds up.
        {"a fraction of a millisecond left", now + microseconds(200), milliseconds(1)},
        {"just over a millisecond left", now + microseconds(1001), milliseconds(2)},
        {"the deadline now", now, milliseconds(0)},
        {"the deadline passed", now - seconds(5), milliseconds(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SslWaitBound(c.deadline, now, per_wait), c.bound);
    }
}

}  // namespace
