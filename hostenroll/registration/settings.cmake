# Build settings of the registration handle, included by hostenroll/CMakeLists.txt.
#
# NODE_SECRET_KEY: the 8-character key that enciphers the node secret in its file and registry
# seed. Every host and installer must use the same key; the default is the key the existing files
# were written with.
hostenroll_byte_setting(NODE_SECRET_KEY "Zq3#nS7e" "Key of the node secret")
set(_node_secret_out ${CMAKE_CURRENT_BINARY_DIR}/generated/hostenroll/registration)
configure_file(${CMAKE_CURRENT_LIST_DIR}/node_secret_key.h.in
               ${_node_secret_out}/node_secret_key_setting.h @ONLY)
target_include_directories(hostenroll_lib PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
