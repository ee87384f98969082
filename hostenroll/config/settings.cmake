# Build settings of the configuration record, included by hostenroll/CMakeLists.txt.
#
# QVCONF_RECORD_KEY: the 8-character key qvconf.rec is enciphered with. Every program that shares
# the record must use the same key; the default is the key existing records were written with.
hostenroll_byte_setting(QVCONF_RECORD_KEY "QvCf9!rk" "Key of qvconf.rec")
configure_file(${CMAKE_CURRENT_LIST_DIR}/record_key.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/hostenroll/config/record_key_setting.h @ONLY)
target_include_directories(hostenroll_lib PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
