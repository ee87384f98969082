// An emulated agent host for the tests of drivegate and launchgate: the logon tools' machine
// (its own AGENT_ROOT, the trace on, the search for secrets at the end) with the gates' stand-ins
// installed on request - authcore, NetApi32, the net program and its script, the network, the
// logon session values, the credbroker users and the machine's accounts.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "platform/win32/logon_process.h"
#include "platform/win32/machine.h"
#include "platform/win32/records.h"
#include "tests/ntclient/logon_fixture.h"

namespace gates_test {

using logon_test::read_file;
using logon_test::write_file;
namespace fs = std::filesystem;

inline std::string program_path(const std::string& name) {
    const char* b = std::getenv("PROJECT_BINARY_DIR");
    return std::string(b ? b : ".") + "/bin/" + name;
}

// The name this process runs under, as GetUserName gives it.
inline std::string caller() {
    char name[256];
    DWORD size = sizeof name;
    return GetUserNameA(name, &size) ? name : "";
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Standard input replaced by a pipe holding `keys` (then its end) while the object lives, so that
// a prompt of the tools reads them as typed keys.
class StdinKeys {
public:
    explicit StdinKeys(const std::string& keys) {
        int fds[2];
        saved_ = dup(STDIN_FILENO);
        if (pipe(fds) != 0) return;
        if (write(fds[1], keys.data(), keys.size()) != ssize_t(keys.size())) ADD_FAILURE() << "keys not queued";
        close(fds[1]);
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
    }
    ~StdinKeys() {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }
    StdinKeys(const StdinKeys&) = delete;
    StdinKeys& operator=(const StdinKeys&) = delete;

private:
    int saved_ = -1;
};

class GateMachine : public logon_test::LogonMachine {
protected:
    // The session values the agent's Windows logon component leaves (type 0: Windows password).
    void session(DWORD logon_type, const std::u16string& domain, const std::u16string& dns_domain = u"") {
        const std::u16string key = u"Volatile Environment";
        logon_test::set_value(HKEY_CURRENT_USER, key, u"QuorvidLogonType", REG_DWORD,
                              {BYTE(logon_type), BYTE(logon_type >> 8), BYTE(logon_type >> 16), BYTE(logon_type >> 24)});
        logon_test::set_string(HKEY_CURRENT_USER, key, u"QuorvidUserDomain", domain);
        if (!dns_domain.empty()) logon_test::set_string(HKEY_CURRENT_USER, key, u"USERDNSDOMAIN", dns_domain);
    }

    // credbroker with one user of a fixed passcode, and the password it releases.
    void broker_user(const std::string& user, const std::string& domain, const std::string& passcode,
                     const std::string& password) {
        install_module("credbroker.dll");
        secret(passcode);
        secret(password);
        broker_text_ += "[User " + user + "]\nDomain = " + domain + "\nPasscode = " + passcode +
                        "\nPassword = " + password + "\n";
        write_ini("credbroker.ini", broker_text_);
    }

    // authcore (or a variant under its name) with the users holding a session certificate.
    void agent(const std::string& holders, int startup = 0, const std::string& variant = "authcore.dll") {
        install_module(variant, "C:\\WINDOWS\\system32", "authcore.dll");
        write_ini("authcore.ini", "[Agent]\nStartup = " + std::to_string(startup) +
                                      "\n[Session certificates]\nHolders = " + holders + "\n");
    }
    std::vector<std::string> agent_calls() { return lines_of(win32::read_record("authcore", "calls.log")); }

    void network(const std::string& text, bool with_netapi = true) {
        if (with_netapi) install_module("NetApi32.dll");
        write_file(root_.path() + "/network/network.ini", text);
    }

    // The net program in the system directory, answering as `answers` says and taking `password`.
    void net(const std::string& answers, const std::string& password = "", long listing = 0) {
        const std::string target = system_dir() + "/net.exe";
        fs::copy_file(program_path("net_standin"), target, fs::copy_options::overwrite_existing);
        write_ini("net.ini", "[Net]\nAnswers = " + answers + "\nPassword = " + password +
                                 "\nListing = " + std::to_string(listing) + "\n");
    }
    std::vector<std::string> net_runs() { return lines_of(win32::read_record("net", "runs.log")); }

    // An account of the machine whose programs run under the host account `host_user`.
    void account(const std::string& section, const std::string& password, const std::string& host_user) {
        secret(password);
        accounts_text_ += "[" + section + "]\nPassword = " + win32::account_password_hash(password) +
                          "\nHostUser = " + host_user + "\n";
        write_file(root_.path() + "/security/accounts.ini", accounts_text_);
    }

    std::string broker_text_, accounts_text_;
};

}  // namespace gates_test

namespace gates_test {

// A program's argument vector in UTF-16, argv[0] first, with storage the program may change.
class WideArgs {
public:
    WideArgs(const std::string& program, const std::vector<std::u16string>& args) {
        texts_.push_back(win32::to_utf16(program));
        texts_.insert(texts_.end(), args.begin(), args.end());
        for (std::u16string& t : texts_) pointers_.push_back(t.data());
        pointers_.push_back(nullptr);
    }
    int argc() const { return int(texts_.size()); }
    char16_t** argv() { return pointers_.data(); }
    const std::u16string& text(size_t i) const { return texts_[i]; }

private:
    std::vector<std::u16string> texts_;
    std::vector<char16_t*> pointers_;
};

}  // namespace gates_test
