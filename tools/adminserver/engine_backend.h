// The admin test server's second TLS back end: the project's own server role, through the agent's
// TLS layer (server context with the agent's cipher set, credentials from server.cer and
// server.key), so that both sides of the engine meet.
#pragma once

#include <memory>

#include "tools/adminserver/tls_backend.h"

namespace adminserver {

// The back end named "engine". Its priority setting is empty (the layer's cipher set "RC4:3DES")
// or a cipher string of the engine, e.g. "AES128-SHA", on the same version-negotiating methods.
std::unique_ptr<TlsServerBackend> make_engine_backend();

}  // namespace adminserver
