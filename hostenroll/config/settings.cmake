# Build settings of the configuration record, included by hostenroll/CMakeLists.txt.
#
# QVCONF_RECORD_KEY: the 8-character key qvconf.rec is enciphered with. Every program that shares
# the record must use the same key; the default is the key existing records were written with.
set(QVCONF_RECORD_KEY "QvCf9!rk" CACHE STRING "Key of qvconf.rec, exactly 8 characters")
string(LENGTH "${QVCONF_RECORD_KEY}" _qvconf_key_length)
if(NOT _qvconf_key_length EQUAL 8)
  message(FATAL_ERROR "QVCONF_RECORD_KEY must be exactly 8 characters")
endif()
string(HEX "${QVCONF_RECORD_KEY}" _qvconf_key_hex)
string(REGEX REPLACE "(..)" "0x\\1, " QVCONF_RECORD_KEY_BYTES "${_qvconf_key_hex}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/record_key.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/hostenroll/config/record_key_setting.h @ONLY)
target_include_directories(hostenroll_lib PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
