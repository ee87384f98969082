# Build settings of the certificate utilities, included by hostenroll/CMakeLists.txt.
#
# QVCERT_BUILTIN_CA: the DER certificate file that QVCertGetBuiltinCa hands out. Nothing is trusted
# because it is built in: the setting names the authority. The default is the certificate of this
# project's test authority, made by make_test_ca.sh beside this file (its key was not kept).
set(QVCERT_BUILTIN_CA "${CMAKE_CURRENT_LIST_DIR}/test_ca.der" CACHE FILEPATH
    "DER certificate handed out by QVCertGetBuiltinCa")
if(NOT EXISTS "${QVCERT_BUILTIN_CA}")
  message(FATAL_ERROR "QVCERT_BUILTIN_CA names no file: ${QVCERT_BUILTIN_CA}")
endif()
file(SIZE "${QVCERT_BUILTIN_CA}" _builtin_ca_size)
if(_builtin_ca_size EQUAL 0 OR _builtin_ca_size GREATER 65536)
  message(FATAL_ERROR "QVCERT_BUILTIN_CA must hold a DER certificate of at most 64 KiB")
endif()
file(READ "${QVCERT_BUILTIN_CA}" _builtin_ca_hex HEX)
if(NOT _builtin_ca_hex MATCHES "^30")
  message(FATAL_ERROR "QVCERT_BUILTIN_CA is not a DER certificate (PEM must be converted)")
endif()
string(REGEX REPLACE "(..)" "0x\\1, " QVCERT_BUILTIN_CA_BYTES "${_builtin_ca_hex}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QVCERT_BUILTIN_CA}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/builtin_ca.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/hostenroll/certutil/builtin_ca_setting.h @ONLY)
target_include_directories(hostenroll_lib PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
