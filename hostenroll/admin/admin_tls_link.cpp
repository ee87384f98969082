// The admin session's link over the TLS communication layer.
//
// The TLS protocol engine is not part of this build yet: the link refuses to open, so that a
// connect fails at once with 21032 and nothing reaches the network unprotected.
#include <memory>

#include "hostenroll/admin/admin_link.h"

namespace {

constexpr int kTlsNoContext = 20034;

class UnavailableTlsLink final : public AdmLink {
public:
    int open(const char*) override { return kTlsNoContext; }
    int tcp_connect(const char*, uint16_t, uint32_t, int32_t) override { return kTlsNoContext; }
    int handshake() override { return kTlsNoContext; }
    int socket() const override { return -1; }
    NmlTransport& transport() override { return transport_; }
    void close() override {}

private:
    NmlSocketTransport transport_{-1};
};

}  // namespace

std::unique_ptr<AdmLink> AdmNewTlsLink() { return std::make_unique<UnavailableTlsLink>(); }
