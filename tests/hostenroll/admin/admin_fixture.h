// Admin servers on the loopback addresses for the admin client's tests: a plain-socket link in the
// place of the TLS one (real TCP connections, a scripted handshake result), and a scripted admin
// server that answers framed objects and records every request as its text form.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hostenroll/admin/admin_connection.h"
#include "hostenroll/admin/admin_link.h"
#include "hostenroll/admin/admin_session.h"
#include "hostenroll/config/qvconf_record.h"
#include "hostenroll/nml/message_layer.h"
#include "platform/win32/machine.h"
#include "platform/win32/winsock.h"
#include "tests/hostenroll/support/server_process.h"
#include "tests/platform/temp_root.h"

namespace admintest {

// Runs the admin client over real loopback TCP, with scripted results around it. SetUp writes a
// record that names four loopback servers and installs a factory. The PlainLink it makes logs each
// attempt, connects and offers the socket as an NML transport, while the thread of a ScriptedAdmin
// accepts at the other end and answers by request number. All links share one PlainLinkScript,
// because the factory gives the test no handle to the link. SetUp clears that script, so a test
// changes it afterwards.
constexpr const char* kDataDirectory = "C:\\WINDOWS\\system32";
constexpr const char* kConfigPath = "C:\\WINDOWS\\system32\\qvconf.rec";

// The result stays in network byte order, the form server_addr and tcp_connect take, so tests
// compare it without swapping bytes.
inline uint32_t ip(const char* dotted) { return inet_addr(dotted); }
// inet_ntoa returns a static buffer that its next call overwrites; returning a std::string copies
// the text out first.
inline std::string dotted(uint32_t address) {
    in_addr a{};
    a.s_addr = address;
    return inet_ntoa(a);
}

// What the plain link was asked, and what its open and handshake answer.
struct PlainLinkScript {
    int open_status = 0;
    int handshake_status = 0;
    std::string cert_directory;
    std::vector<std::string> attempts;  // "name@address" of every TCP attempt, in order
    int closed = 0;                     // links closed
};
inline PlainLinkScript& plain_link() {
    static PlainLinkScript script;
    return script;
}

class PlainLink final : public AdmLink {
public:
    int open(const char* cert_directory) override {
        plain_link().cert_directory = cert_directory;
        return plain_link().open_status;
    }
    // With by_name set, the address argument is ignored and the first address found for the name
    // takes its place. The port comes in host order, the address in network order. A failed
    // attempt leaves socket_ and transport_ as they were, so the same link can be tried on another
    // address.
    int tcp_connect(const char* name, uint16_t port, uint32_t address, int32_t by_name) override {
        if (by_name) {
            const hostent* entry = win32::gethostbyname(name);
            if (!entry || !entry->h_addr_list[0]) return 20001;
            std::memcpy(&address, entry->h_addr_list[0], 4);
        }
        // Logged before connecting, so refused addresses appear too; a name that does not resolve
        // has returned already and leaves no entry.
        plain_link().attempts.push_back(std::string(name) + "@" + dotted(address));
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = address;
        if (win32::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(s);
            return 20003;
        }
        socket_ = s;
        transport_ = std::make_unique<NmlSocketTransport>(s);
        return 0;
    }
    int handshake() override { return plain_link().handshake_status; }
    int socket() const override { return socket_; }
    NmlTransport& transport() override { return *transport_; }
    // May be called again: socket_ is -1 after the first call, so the destructor neither closes
    // the descriptor twice nor counts the link twice. A link that never connected is not counted
    // at all. The transport is replaced because the kernel may give the old descriptor number to
    // another socket.
    void close() override {
        if (socket_ >= 0) {
            ::close(socket_);
            ++plain_link().closed;
        }
        socket_ = -1;
        transport_ = std::make_unique<NmlSocketTransport>(-1);
    }
    ~PlainLink() override { close(); }

private:
    int socket_ = -1;
    // Starts on descriptor -1 rather than null, so transport() has an object to return before any
    // connection.
    std::unique_ptr<NmlTransport> transport_ = std::make_unique<NmlSocketTransport>(-1);
};

inline std::unique_ptr<AdmLink> make_plain_link() { return std::make_unique<PlainLink>(); }

// The text form of an object.
inline std::string text_of(const ExternalObject* object) {
    // Two passes over the object: the first only sets length, the second fills a buffer of that
    // size.
    size_t length = 0;
    EodWriteText(object, nullptr, &length, kEodMeasure);
    std::string text(length, '\0');
    EodWriteText(object, reinterpret_cast<uint8_t*>(text.data()), &length, kEodWrite);
    return text;
}

// A scripted admin server listening on one loopback address. Each request is recorded as its text
// form; the reply is the script's text for its number (default: status 0, and realm_handle 4711
// for requests 1 and 49), or what `answer` builds. Request 500 and numbers scripted as "" get no
// reply; "close" closes the connection instead.
class ScriptedAdmin {
public:
    // The socket is listening before the constructor returns, so a client may connect at once,
    // even if the thread has not yet run. If binding fails, the test is marked failed and no
    // thread starts. Port 0 lets the kernel choose, and port() then tells which one it was.
    ScriptedAdmin(const char* address, uint16_t port) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        at.sin_addr.s_addr = inet_addr(address);
        socklen_t length = sizeof at;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), length) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
            ADD_FAILURE() << "cannot listen on " << address << ":" << port;
            return;
        }
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The thread is joined before the listener is closed, so it never polls a descriptor that is
    // gone.
    ~ScriptedAdmin() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }

    uint16_t port() const { return port_; }
    // Returns a copy taken under the lock, so a test can look while the server is still talking.
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    int connections() const { return connections_; }

    // The server thread reads this map without the mutex, so set an entry before sending the
    // request it answers.
    std::map<int, std::string> replies;  // request number -> reply text
    // Runs on the server thread. The returned object is freed by converse after sending, and the
    // request is freed as soon as this returns, so keep no pointer to either. Null falls back to
    // replies.
    std::function<ExternalObject*(int number, ExternalObject* request)> answer;

private:
    // Serves one connection at a time; further clients wait in the listen backlog. The 50 ms poll
    // lets stop_ be noticed while nobody connects.
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int s = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (s < 0) continue;
            ++connections_;
            converse(s);
            ::close(s);
        }
    }
    void converse(int s) {
        while (!stop_) {
            pollfd p{s, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            ExternalObject* request = nullptr;
            if (NmlReceiveSocket(s, &request, 5) != 0) return;
            int32_t number = 0;
            EodGetInt(request, "adm_req_type", &number);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Recorded before the reply goes out, so a client that has its reply also finds
                // its request in requests().
                requests_.push_back(text_of(request));
            }
            ExternalObject* reply = answer ? answer(number, request) : nullptr;
            EodFree(request);
            if (!reply) {
                auto it = replies.find(number);
                std::string text = it != replies.end() ? it->second
                                   : number == 1 || number == 49
                                       ? "(TOLV_ADM_SRV:(adm_ret_status:0)(realm_handle:4711))"
                                       : "(TOLV_ADM_SRV:(adm_ret_status:0))";
                // No reply still keeps the connection open for the next request. Number 500 is
                // tested before "close", so a text scripted for it has no effect; only answer can
                // reply to it.
                if (number == 500 || text.empty()) continue;
                if (text == "close") return;
                EodParse(&reply, text.data(), text.size());
            }
            if (reply) NmlSendSocket(s, reply);
            EodFree(reply);
        }
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A fresh emulated machine whose qvconf.rec names loopback servers 127.0.0.10 to .13 (slots 0 to
// 3) on one free admin port, with the plain link and the admin settings of hostenroll's road.
class AdminTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(win32::ensure_machine());
        plain_link() = PlainLinkScript{};
        AdmSetLinkFactory(&make_plain_link);
        AdmResetConnectionState();
        AdmSetDataDirectory(kDataDirectory);
        AdmSetFailoverMode(1, 0);
        AdmSetServerMode(5);
        AdmSetRawPrompts(0);
        AdmSetReplyTimeout(5);
        QVResetConfigCache();
        QVDisableConfigCache();
        port_ = testrun::free_port();
        record_ = QVConfigRecord{};
        record_.version = 10;
        record_.version_extended = 14;
        record_.admin_port = port_;
        record_.use_slave = 1;  // as every read record has it
        const char* names[] = {"master.example.com", "slave.example.com", "thisnode.example.com",
                               "primary.example.com"};
        for (int i = 0; i < kQVConfigServerSlots; ++i) {
            std::strcpy(record_.server_name[i], names[i]);
            record_.server_addr[i] = htonl(0x7f00000a + uint32_t(i));
        }
        write_record();
    }
    // The link factory and the reply timeout outlive the test object, so they are put back for
    // whatever runs next in the process.
    void TearDown() override {
        AdmSetLinkFactory(nullptr);
        AdmSetReplyTimeout(kAdmReplyTimeoutSeconds);
        QVResetConfigCache();
    }
    // The client works from the file, so call this again after changing record_. A failed
    // assertion here ends only this helper, not the test that called it.
    void write_record() {
        int error_number = 0;
        ASSERT_EQ(QVWriteConfigRecord(kConfigPath, record_, &error_number), 0);
    }
    QVConfigRecord read_record() {
        QVConfigRecord r{};
        int error_number = 0;
        EXPECT_EQ(QVReadConfigRecord(kConfigPath, 0, &r, &error_number), 0);
        return r;
    }
    std::string system_file(const char* name) {
        return win32::host_path(std::string(kDataDirectory) + "\\" + name);
    }

    // As a member it is built before SetUp writes the record and destroyed only after TearDown.
    TempAgentRoot root_;
    uint16_t port_ = 0;
    QVConfigRecord record_{};
};

}  // namespace admintest
