# Build settings of the 4GL caller check's credential keys, included by hostenroll/CMakeLists.txt.
#
# HLC_CREDENTIAL_SEED: the 16-byte seed the credential keys derive from, as 32 hexadecimal digits.
# The 4GL code that answers the caller check holds the same seed; the default is the seed it was
# written with.
# HLC_CREDENTIAL_SERIAL: the 8-digit token serial of the key derivation, shared the same way.
# HLC_SCRAMBLE_BYTE: the byte QVScrambleBytes applies, two hexadecimal digits, shared the same way.
set(HLC_CREDENTIAL_SEED "5a6f72436f7276616e65344743686b31" CACHE STRING
    "Seed of the 4GL caller check's credential keys, 32 hexadecimal digits")
if(NOT HLC_CREDENTIAL_SEED MATCHES "^[0-9A-Fa-f]+$")
  message(FATAL_ERROR "HLC_CREDENTIAL_SEED must be 32 hexadecimal digits")
endif()
string(LENGTH "${HLC_CREDENTIAL_SEED}" _seed_length)
if(NOT _seed_length EQUAL 32)
  message(FATAL_ERROR "HLC_CREDENTIAL_SEED must be 32 hexadecimal digits")
endif()
string(REGEX REPLACE "(..)" "0x\\1, " HLC_CREDENTIAL_SEED_BYTES "${HLC_CREDENTIAL_SEED}")
hostenroll_byte_setting(HLC_CREDENTIAL_SERIAL "19861030" "Token serial of the credential keys")
if(NOT HLC_CREDENTIAL_SERIAL MATCHES "^[0-9]+$")
  message(FATAL_ERROR "HLC_CREDENTIAL_SERIAL must be 8 decimal digits")
endif()
set(HLC_SCRAMBLE_BYTE "A7" CACHE STRING "Scramble byte of QVScrambleBytes, two hexadecimal digits")
if(NOT HLC_SCRAMBLE_BYTE MATCHES "^[0-9A-Fa-f][0-9A-Fa-f]$")
  message(FATAL_ERROR "HLC_SCRAMBLE_BYTE must be two hexadecimal digits")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/credential_settings.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/hostenroll/credential/credential_settings.h @ONLY)
target_include_directories(hostenroll_lib PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
