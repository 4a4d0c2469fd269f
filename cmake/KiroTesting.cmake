# kiro_add_test(<name> SOURCES <files...> [LIBS <targets...>] [NETNS] [UMOCKDEV]
#               [TIMEOUT <seconds>] [LABELS <labels...>])
#
# Builds a QtTest executable and registers it with CTest. Every test runs
# headless with a temporary HOME of its own; NETNS puts it in a private network
# namespace with loopback up (fixed ports are free, nothing leaves the machine);
# UMOCKDEV runs it under the umockdev preload so libusb sees an emulated bus.
set(KIRO_ISOLATE ${CMAKE_SOURCE_DIR}/tests/isolate.sh)

function(kiro_add_test name)
    cmake_parse_arguments(T "NETNS;UMOCKDEV" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt5::Test ${T_LIBS})
    set(flags "")
    if(T_NETNS)
        list(APPEND flags --netns)
    endif()
    if(T_UMOCKDEV)
        list(APPEND flags --umockdev)
    endif()
    add_test(NAME ${name} COMMAND ${KIRO_ISOLATE} ${flags} -- $<TARGET_FILE:${name}>)
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "KIRO_SOURCE_DIR=${CMAKE_SOURCE_DIR};KIRO_BINARY_DIR=${CMAKE_BINARY_DIR}")
    if(T_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    endif()
endfunction()
