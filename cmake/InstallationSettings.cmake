# Settings of one installation. They are compiled into the program through one
# generated header; the defaults point at loopback addresses so that the tests
# and the demo reach the simulated peers on this machine.

set(KIRO_BACKEND1_SOCKET_HOST "127.0.0.1" CACHE STRING "Host of the first back-end socket server (port 19000)")
set(KIRO_BACKEND1_WS_HOST     "127.0.0.1" CACHE STRING "Host of the first back-end web service (port 80)")
set(KIRO_BACKEND2_SOCKET_HOST "127.0.0.2" CACHE STRING "Host of the second back-end socket server (port 19000)")
set(KIRO_BACKEND2_WS_HOST     "127.0.0.2" CACHE STRING "Host of the second back-end web service (port 80)")
set(KIRO_UPDATE_HOST1         "127.0.0.3" CACHE STRING "First update host: UDP server and first update web service")
set(KIRO_UPDATE_HOST2         "127.0.0.4" CACHE STRING "Second update host: second update web service")
set(KIRO_PROBE_HOST           "127.0.0.9" CACHE STRING "Public web host used as the internet probe (port 80)")
set(KIRO_PROBE_HOST_LABEL     "probe"     CACHE STRING "Short label of the probe host in the log")

set(KIRO_WS_PASSWORD "change-me-virtual" CACHE STRING "Password of the web-service user")

# 16-byte AES key and IV of the stored proxy password, as 32 hexadecimal digits.
set(KIRO_PROXY_AES_KEY "6b69726f2d6465762d6b65792d303031" CACHE STRING "AES-128 key of the stored proxy password (32 hex digits)")
set(KIRO_PROXY_AES_IV  "6b69726f2d6465762d69762d2d303031" CACHE STRING "AES-128 IV of the stored proxy password (32 hex digits)")

# Start values of the CRC-32 of the frame formats. The back-end, the reader and
# the update server frames share one start value; update-file signatures have
# their own.
set(KIRO_FRAME_CRC_START     "0x4B49524F" CACHE STRING "CRC-32 start value of the back-end, reader and update frames")
set(KIRO_SIGNATURE_CRC_START "0x5349474E" CACHE STRING "CRC-32 start value of update-file signatures")

foreach(var KIRO_PROXY_AES_KEY KIRO_PROXY_AES_IV)
    if(NOT "${${var}}" MATCHES "^[0-9a-fA-F]+$")
        message(FATAL_ERROR "${var} must be 32 hexadecimal digits")
    endif()
    string(LENGTH "${${var}}" _len)
    if(NOT _len EQUAL 32)
        message(FATAL_ERROR "${var} must be 32 hexadecimal digits")
    endif()
endforeach()

# The key and the vector are not compiled in as they stand: the header holds each as two parts, the
# value XORed with a mask and the mask, which the program puts together only while it uses them. The
# masks are derived from the values, so a build is reproducible; no mask byte is zero, so no byte of a
# value shows at its own place.
function(kiro_masked_bytes hex salt masked_out mask_out)
    string(SHA256 digest "kiro-proxy-cipher-mask:${salt}:${hex}")
    set(masked "")
    set(mask "")
    foreach(i RANGE 0 30 2)
        string(SUBSTRING "${hex}" ${i} 2 v)
        string(SUBSTRING "${digest}" ${i} 2 m)
        if(m STREQUAL "00")
            set(m "a5")
        endif()
        math(EXPR x "0x${v} ^ 0x${m}" OUTPUT_FORMAT HEXADECIMAL)
        list(APPEND masked "${x}")
        list(APPEND mask "0x${m}")
    endforeach()
    string(REPLACE ";" ", " masked "${masked}")
    string(REPLACE ";" ", " mask "${mask}")
    set(${masked_out} "${masked}" PARENT_SCOPE)
    set(${mask_out} "${mask}" PARENT_SCOPE)
endfunction()
kiro_masked_bytes("${KIRO_PROXY_AES_KEY}" key KIRO_PROXY_AES_KEY_MASKED KIRO_PROXY_AES_KEY_MASK)
kiro_masked_bytes("${KIRO_PROXY_AES_IV}" iv KIRO_PROXY_AES_IV_MASKED KIRO_PROXY_AES_IV_MASK)

set(KIRO_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/installation_settings.h.in
               ${KIRO_GENERATED_DIR}/installation_settings.h @ONLY)
# The same values for the simulated peers, which do not include program headers.
configure_file(${CMAKE_CURRENT_LIST_DIR}/installation_settings.env.in
               ${KIRO_GENERATED_DIR}/installation_settings.env @ONLY)

add_library(kiro_settings INTERFACE)
target_include_directories(kiro_settings INTERFACE ${KIRO_GENERATED_DIR})
