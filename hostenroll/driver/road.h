// The road of hostenroll once its options are read: the admin client's settings, the admin session,
// the failover list, the registration handle, the refresh of qvconf.rec and the registration, with
// one event for the step that fails.
#pragma once

#include <cstdint>

#include "hostenroll/registration/registration_handle.h"

// Step names, the one insertion string of a failure event.
inline constexpr const char* kStepOpeningRealm = "Opening Realm";
inline constexpr const char* kStepInitialization = "Initialization";
inline constexpr const char* kStepConfigurationUpdate = "Configuration Update";
inline constexpr const char* kStepRegistration = "Registration";

// Refreshes the record's volatile fields and rewrites qvconf.rec when one changed. 0, 1001, 1022
// for the server's 21046, or the server's, session's or record writer's status as it is.
int RegDoConfigUpdate(RegistrationHandle* handle);
// Request 47 when the host holds a node secret, else request 46; the server's answer as a message
// id: 0, 1004, 1005, 1006, 1009, 1018, 1021 or 1022.
int RegDoRegistration(RegistrationHandle* handle);

// Runs the road for an option mask without the usage bit (0: refresh, then register); the exit
// code, 0 or 1.
int RunRegistrationRoad(int32_t mask);
