// Sets TZ for one test and puts the old value back when it ends.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

class ScopedZone {
public:
    ScopedZone() {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (old) old_ = old;
    }
    explicit ScopedZone(const std::string& zone) : ScopedZone() { set(zone); }
    ~ScopedZone() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

    void set(const std::string& zone) {
        setenv("TZ", zone.c_str(), 1);
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};
