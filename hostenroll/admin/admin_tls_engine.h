// Whether the TLS protocol engine's contexts and connections are linked into this build. Until
// they are (0), the admin link over TLS refuses to open, so a connect fails at once with 21032 and
// nothing reaches the network unprotected; the end-to-end tests expect that clear failure then.
// Set it to 1 once the engine is linked into sslengine.
#pragma once

#define ADM_TLS_ENGINE_LINKED 0
