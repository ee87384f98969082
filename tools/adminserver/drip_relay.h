// The admin test server's slow peer: a relay between an accepted socket and the TLS back end that
// can hand the server's bytes to the agent one at a time. The back end works on one end of a
// socket pair; the relay copies what the agent sends to it at once, and what it sends to the agent
// at once or, while dripping, one byte at a time with `interval` before each. Since it sits below
// TLS, a dripped record arrives byte by byte, every byte well within any wait for one byte.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

namespace adminserver {

class DripRelay {
public:
    // Starts relaying the accepted socket (which stays the caller's), dripping from the start or
    // only once start_dripping is called.
    DripRelay(int agent_socket, std::chrono::milliseconds interval, bool dripping);
    // Stops relaying (what the server has not yet sent stays unsent), closes the pair and lets
    // the agent's socket be.
    void stop();
    ~DripRelay() { stop(); }
    DripRelay(const DripRelay&) = delete;
    DripRelay& operator=(const DripRelay&) = delete;

    // False when the socket pair could not be made.
    bool ok() const { return backend_socket_ >= 0; }
    // The socket the back end runs TLS on.
    int backend_socket() const { return backend_socket_; }
    void start_dripping() { dripping_ = true; }
    bool dripping() const { return dripping_; }
    // After stop: the bytes dripped to the agent, and the bytes of the server that never reached
    // it.
    size_t dripped() const { return dripped_; }
    size_t unsent() const { return unsent_; }

private:
    void to_backend();
    void to_agent();

    int agent_socket_;
    int backend_socket_ = -1;
    int relay_socket_ = -1;  // the relay's end of the pair
    std::chrono::milliseconds interval_;
    std::atomic<bool> dripping_;
    std::atomic<bool> stopping_{false};
    size_t dripped_ = 0;
    size_t unsent_ = 0;
    std::thread inbound_, outbound_;
};

}  // namespace adminserver
