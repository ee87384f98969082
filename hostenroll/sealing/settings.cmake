# Build settings of the sealing object, included by hostenroll/CMakeLists.txt.
#
# SEAL_CIPHER_KEY_SUFFIX and SEAL_MAC_KEY_SUFFIX: the two 8-character suffixes that derive the RC5
# key and the MAC key from a sealing key. Both ends of a sealed exchange must use the same values;
# the defaults are the values every sealed message so far was made with.
hostenroll_byte_setting(SEAL_CIPHER_KEY_SUFFIX "Rc5SeaL1" "Suffix of the sealing cipher key")
hostenroll_byte_setting(SEAL_MAC_KEY_SUFFIX "MacSeaL2" "Suffix of the sealing MAC key")
if(SEAL_CIPHER_KEY_SUFFIX STREQUAL SEAL_MAC_KEY_SUFFIX)
  message(FATAL_ERROR "SEAL_CIPHER_KEY_SUFFIX and SEAL_MAC_KEY_SUFFIX must differ")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/seal_suffixes.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/hostenroll/sealing/seal_suffixes_setting.h @ONLY)
target_include_directories(hostenroll_lib PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
