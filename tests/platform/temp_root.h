// A fresh emulated machine for one test: a temporary AGENT_ROOT, removed with everything in it
// when the test ends. Tests of any component that touches the emulated machine use it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

class TempAgentRoot {
public:
    TempAgentRoot() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/agent-root.XXXXXX";
        char* made = mkdtemp(pattern.data());
        if (made) path_ = made;
        const char* old = std::getenv("AGENT_ROOT");
        had_old_ = old != nullptr;
        if (old) old_ = old;
        setenv("AGENT_ROOT", path_.c_str(), 1);
    }
    ~TempAgentRoot() {
        if (had_old_) setenv("AGENT_ROOT", old_.c_str(), 1);
        else unsetenv("AGENT_ROOT");
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempAgentRoot(const TempAgentRoot&) = delete;
    TempAgentRoot& operator=(const TempAgentRoot&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string old_;
    bool had_old_ = false;
};
