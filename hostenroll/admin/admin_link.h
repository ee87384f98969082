// The secured connection under an admin session: the TLS context and connection with the pinned
// server certificate, the TCP connection, the handshake, the byte transport the message layer runs
// over, and the shutdown. The admin connection drives it in this order: open, tcp_connect once per
// candidate server until one connects, handshake, any number of exchanges through transport(),
// close.
//
// The product's link goes through the TLS communication layer (admin_tls_link.cpp); a test can put
// a link of its own in its place (AdmSetLinkFactory), for instance one over plain sockets.
#pragma once

#include <cstdint>
#include <memory>

#include "hostenroll/nml/transport.h"

class AdmLink {
public:
    virtual ~AdmLink() = default;

    // Creates the client context and connection and trusts server.cer in cert_directory: 0, or
    // the TLS layer's code.
    virtual int open(const char* cert_directory) = 0;
    // One TCP connection attempt: by name when by_name is non-zero, else to address (IPv4, network
    // order); port in host order. 0 when connected; 20003 when the server cannot be reached (the
    // signal to try the next one); any other code stops the attempts.
    virtual int tcp_connect(const char* name, uint16_t port, uint32_t address, int32_t by_name) = 0;
    // The client handshake on the connected socket: 0 or the TLS layer's code.
    virtual int handshake() = 0;
    // The connected socket (-1 before tcp_connect succeeded).
    virtual int socket() const = 0;
    // The transport of the message layer over the secured connection, after the handshake.
    virtual NmlTransport& transport() = 0;
    // Shuts the connection down, closes the socket and frees the connection and context. Safe to
    // call at any point, and more than once.
    virtual void close() = 0;
};

using AdmLinkFactory = std::unique_ptr<AdmLink> (*)();

// The link every later connect makes; null restores the product's link over the TLS layer.
void AdmSetLinkFactory(AdmLinkFactory factory);
// A new link from the current factory.
std::unique_ptr<AdmLink> AdmNewLink();

// Links in use by sessions, under small numbers that the session keeps in its int fields
// `ssl_context` and `ssl_gen_context` (a 32-bit field cannot hold a pointer). Ids start at 1.
int32_t AdmRegisterLink(std::unique_ptr<AdmLink> link);
AdmLink* AdmFindLink(int32_t id);
// Closes and forgets the link; an unknown id is ignored.
void AdmReleaseLink(int32_t id);
