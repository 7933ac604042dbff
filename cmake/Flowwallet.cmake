# Shared build helpers: every library directory is one static library whose sources
# are the .cpp files it holds; every test directory is one GoogleTest program.

set(FW_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
    -Woverloaded-virtual -Wimplicit-fallthrough)
if(FW_WERROR)
    list(APPEND FW_WARNINGS -Werror)
endif()

if(FW_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# fw_library(<target> DEPS <targets...>): a static library from the .cpp files of the
# current source directory (not recursive); include paths are rooted at the project root.
function(fw_library target)
    cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${target} PRIVATE ${FW_WARNINGS})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# fw_test(<target> LABEL <label> DEPS <targets...>): one GoogleTest program from the
# .cpp files of the current directory, with the shared helpers of tests/support.
function(fw_test target)
    cmake_parse_arguments(ARG "" "LABEL" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    add_executable(${target} ${sources})
    # Test code is mostly assertion macros: optimising it costs more build time than it
    # saves at run time, so it is built lightly in optimised builds.
    target_compile_options(${target} PRIVATE ${FW_WARNINGS} $<$<CONFIG:RelWithDebInfo,Release>:-O1 -g1>)
    target_link_libraries(${target} PRIVATE fw_test_support ${ARG_DEPS} GTest::gmock GTest::gtest)
    if(NOT ARG_LABEL)
        set(ARG_LABEL unit)
    endif()
    gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 120
        ENVIRONMENT "FLOWWALLET_RESOURCES=${PROJECT_SOURCE_DIR}/resources")
endfunction()

# fw_bench(<target> DEPS <targets...>): one Google Benchmark program from one source file.
function(fw_bench target source)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    find_package(benchmark REQUIRED)
    add_executable(${target} ${source})
    target_compile_options(${target} PRIVATE ${FW_WARNINGS})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()
