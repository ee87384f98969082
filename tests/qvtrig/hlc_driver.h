// The 4GL side of the tests: fills the runtime's variable table, CALLs routines by name with the
// argument vectors a 4GL procedure passes, and reads back what they wrote and showed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostenroll/qvtime/qv_time.h"
#include "platform/progress/hlc_runtime.h"
#include "src/qvtrig/hlc_routines.h"

namespace hlctest {

// Element 0 is the routine's name, as the runtime passes it.
inline int call(const std::vector<std::string>& elements) {
    std::vector<std::string> copy = elements;
    std::vector<char*> argv;
    for (auto& e : copy) argv.push_back(e.data());
    argv.push_back(nullptr);
    return HlcCallDispatcher(copy.empty() ? "" : copy[0].c_str(), int(copy.size()), argv.data());
}

// A routine outside the dispatcher's table, called directly the same way.
inline int call_direct(HlcRoutine routine, const std::vector<std::string>& elements) {
    std::vector<std::string> copy = elements;
    std::vector<char*> argv;
    for (auto& e : copy) argv.push_back(e.data());
    argv.push_back(nullptr);
    return routine(int(copy.size()), argv.data());
}

inline int32_t integer(const std::string& name) {
    auto v = HlcRuntimeGet(name);
    EXPECT_TRUE(v.has_value()) << name;
    return v ? v->integer : 0;
}
inline std::string text(const std::string& name) {
    auto v = HlcRuntimeGet(name);
    EXPECT_TRUE(v.has_value()) << name;
    return v ? v->text : "";
}
inline HlcDate date(const std::string& name) {
    auto v = HlcRuntimeGet(name);
    EXPECT_TRUE(v.has_value()) << name;
    return v ? v->date : HlcDate{};
}
inline int writes(const std::string& name) {
    auto v = HlcRuntimeGet(name);
    return v ? v->writes : -1;
}

// The log lines that reach the installed callback.
inline std::vector<std::string>& logged() {
    static std::vector<std::string> lines;
    return lines;
}
inline int32_t& logged_context() {
    static int32_t context = 0;
    return context;
}
inline void capture_log(const char* line, int32_t context) {
    logged().emplace_back(line);
    logged_context() = context;
}

// Installs a clock for one test.
inline int64_t& fake_now() {
    static int64_t now = 0;
    return now;
}
inline int64_t fake_clock() { return fake_now(); }
struct ScopedClock {
    explicit ScopedClock(int64_t now) {
        fake_now() = now;
        QVSetTimeSource(fake_clock);
    }
    ~ScopedClock() { QVSetTimeSource(nullptr); }
};

// Every process-wide value of the runtime and the routines back to its start value.
class HlcTest : public ::testing::Test {
protected:
    void SetUp() override {
        HlcRuntimeReset();
        HlcResetSocketsStarted();
        HlcSetSocketStartup(nullptr);
        HlcResetCallerCheck();
        HlcSetUserAndAdminTypeDefaults();
        HlcResetLogFilter();
        HlcSetLogCallback(nullptr, 0);
        HlcClearLocked();
        HlcResetLanguageType();
        logged().clear();
    }
    static void HlcSetUserAndAdminTypeDefaults() {
        std::vector<std::string> v = {"set", "-1", "-1"};
        call_direct(HlcSetUserAndAdminType, v);
    }
};

}  // namespace hlctest
