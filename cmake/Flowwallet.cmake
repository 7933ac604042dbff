# Shared build helpers: every library directory is one static library whose sources
# are the .cpp files it holds; every test directory is one GoogleTest program.

set(FW_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
    -Woverloaded-virtual -Wimplicit-fallthrough)
# GCC 12 at -O3 reports overlapping copies inside the standard library's string
# concatenation ("a" + s + "b") that cannot happen (a known false -Wrestrict of that
# release); it would fail release builds on correct code all over.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    list(APPEND FW_WARNINGS -Wno-restrict)
endif()
if(FW_WERROR)
    list(APPEND FW_WARNINGS -Werror)
endif()

# Unity build: the sources of a target are compiled FW_UNITY_BATCH at a time as one unit.
# Most of a file's compile time goes to the headers it shares with its neighbours and to
# the inline code they instantiate, which one unit parses and emits once: a unit of eight
# library files takes about half the CPU of the eight files apart, and units of sixteen
# take a sixth (normal build) to a quarter (sanitizer build) less than units of eight.
# The price is an incremental build that recompiles the sixteen files of a unit when
# one changes; a developer may set a smaller FW_UNITY_BATCH. The test programs are
# built so (FW_UNITY_TESTS); FW_UNITY_LIBS does the same for every other target, those
# added later included. So in one directory, names at file scope must differ from file to
# file, those in anonymous namespaces and static functions included: a helper two files
# need goes into a shared header of the directory. (Which files share a unit shifts as
# files are added, so a clash can surface in files nobody touched: rename one of the
# two.) A file that cannot live with that is left out with
#   set_source_files_properties(File.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# and so is a file with compile definitions or options of its own.
#
# The units are written here rather than by CMake's UNITY_BUILD, whose units include each
# file by its absolute path: the same unit in a clone in another folder is then other
# text, and the compiler cache misses every unit there. These include each file by its
# path from the project root, which every target has on its include path.
set(FW_UNITY_BATCH 16 CACHE STRING "Source files compiled together in one unity unit")
if(NOT FW_UNITY_BATCH MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "FW_UNITY_BATCH must be a positive whole number, not '${FW_UNITY_BATCH}'")
endif()
if((FW_UNITY_LIBS OR FW_UNITY_TESTS) AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A type in an anonymous namespace used by a class of the same file is right; GCC
    # only objects because the unity unit includes that file.
    add_compile_options(-Wno-subobject-linkage)
endif()

# fw_source_definitions(<file> <definitions...>): compile definitions for one source file
# of the current directory. Meant for those that hold a path of this clone (a fixture
# directory, a program the test runs): on a whole target they would make every unit of
# it differ from clone to clone, and the compiler cache would serve none of them to a
# clone in another folder. The file is compiled on its own.
function(fw_source_definitions file)
    set_property(SOURCE ${file} APPEND PROPERTY COMPILE_DEFINITIONS ${ARGN})
endfunction()

# Whether a source of a target may go into a unity unit.
function(_fw_unity_candidate out dir file)
    set(${out} OFF PARENT_SCOPE)
    if(NOT file MATCHES "\\.(cpp|cc|cxx)$")
        return()
    endif()
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${file})
    if(rel MATCHES "^\\.\\./")
        return()
    endif()
    foreach(prop SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY GENERATED COMPILE_DEFINITIONS COMPILE_OPTIONS
                 COMPILE_FLAGS INCLUDE_DIRECTORIES FW_UNITY_SHARED)
        get_source_file_property(value ${file} DIRECTORY ${dir} ${prop})
        if(value)
            return()
        endif()
    endforeach()
    set(${out} ON PARENT_SCOPE)
endfunction()

function(_fw_unity_target dir target)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
        return()
    endif()
    get_target_property(imported ${target} IMPORTED)
    get_target_property(is_test ${target} FW_TEST)
    if(imported OR (is_test AND NOT FW_UNITY_TESTS) OR (NOT is_test AND NOT FW_UNITY_LIBS))
        return()
    endif()
    get_target_property(sources ${target} SOURCES)
    set(files)
    foreach(source IN LISTS sources)
        if(source MATCHES "\\$<")
            continue()
        endif()
        get_filename_component(file ${source} ABSOLUTE BASE_DIR ${dir})
        _fw_unity_candidate(ok ${dir} ${file})
        if(ok)
            list(APPEND files ${file})
        endif()
    endforeach()
    list(LENGTH files count)
    if(count LESS 2)
        return()
    endif()
    get_target_property(bin_dir ${target} BINARY_DIR)
    set(index 0)
    while(files)
        set(batch)
        set(text "// Compiled as one unit; written by the build (cmake/Flowwallet.cmake).\n")
        foreach(i RANGE 1 ${FW_UNITY_BATCH})
            if(NOT files)
                break()
            endif()
            list(POP_FRONT files file)
            list(APPEND batch ${file})
            file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${file})
            string(APPEND text "#include \"${rel}\"\n")
        endforeach()
        list(LENGTH batch size)
        if(size LESS 2)
            break() # a last file alone is compiled as it is
        endif()
        set(unit ${bin_dir}/fw_unity/${target}_${index}.cpp)
        # Written only when its text changes, so that configuring again rebuilds nothing.
        file(CONFIGURE OUTPUT ${unit} CONTENT "${text}" @ONLY)
        set_source_files_properties(${batch} DIRECTORY ${dir} PROPERTIES HEADER_FILE_ONLY ON)
        target_sources(${target} PRIVATE ${unit})
        math(EXPR index "${index} + 1")
    endwhile()
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# Makes the unity units of every target of a directory and those below it; called once at
# the end of the top-level CMakeLists.txt, when every target and source property is set.
function(fw_unity_units dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    # A file that two targets of one directory compile is left to each of them.
    foreach(target IN LISTS targets)
        get_target_property(sources ${target} SOURCES)
        foreach(source IN LISTS sources)
            if(source MATCHES "\\$<")
                continue()
            endif()
            get_filename_component(file ${source} ABSOLUTE BASE_DIR ${dir})
            get_source_file_property(users ${file} DIRECTORY ${dir} FW_UNITY_USERS)
            if(users AND NOT users STREQUAL target)
                set_source_files_properties(${file} DIRECTORY ${dir} PROPERTIES FW_UNITY_SHARED ON)
            endif()
            set_source_files_properties(${file} DIRECTORY ${dir} PROPERTIES FW_UNITY_USERS ${target})
        endforeach()
    endforeach()
    foreach(target IN LISTS targets)
        _fw_unity_target(${dir} ${target})
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        fw_unity_units(${subdir})
    endforeach()
endfunction()

if(FW_SANITIZE AND FW_TSAN)
    message(FATAL_ERROR "FW_SANITIZE and FW_TSAN cannot be combined: the sanitizers' runtimes exclude each other")
endif()
if(FW_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
if(FW_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

# Fuzz targets need libFuzzer, which only clang has, and the sanitizers, whose runtime
# also serves the coverage hooks that the libraries a fuzz target links carry (so that
# the fuzzers see into the libraries they drive; see fw_fuzz).
set(FW_FUZZ_ENABLED OFF)
if(FW_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(STATUS "FW_FUZZ: the fuzz targets need clang; ${CMAKE_CXX_COMPILER_ID} builds none")
    elseif(NOT FW_SANITIZE)
        message(STATUS "FW_FUZZ: the fuzz targets are built only with FW_SANITIZE on")
    else()
        set(FW_FUZZ_ENABLED ON)
    endif()
endif()

# fw_library(<target> DEPS <targets...>): a static library (shared with FW_SHARED_LIBS)
# from the .cpp files of the current source directory (not recursive); include paths are
# rooted at the project root.
function(fw_library target)
    cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    set(kind STATIC)
    if(FW_SHARED_LIBS)
        set(kind SHARED)
    endif()
    add_library(${target} ${kind} ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${target} PRIVATE ${FW_WARNINGS})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# fw_test(<target> LABEL <label> DEPS <targets...>): one GoogleTest program from the .cpp
# files of the current directory, with the shared helpers of tests/support. No test is
# bounded by its whole length, which a busy machine stretches: each wait of a test has its
# watchdog, and a program whose tests' thread stands still is ended by its hang catcher
# (tests/support/HangCatcher.h).
option(FW_WHOLE_TEST_PROGRAMS "Run each test program as one CTest test instead of one a test" OFF)
# The test programs of the servers on tools/common's HTTP front, which under ThreadSanitizer
# read the suppressions of scripts/tsan-front.supp (the servers they start with them).
set(FW_TSAN_FRONT_TESTS fw_tools_common_tests fw_appserver_tests fw_objectstore_tests fw_collector_tests
    fw_carrier_peer_server_tests fw_carrier_peer_tests)
function(fw_test target)
    cmake_parse_arguments(ARG "" "LABEL" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    add_executable(${target} ${sources})
    # Test code is mostly assertion macros: optimising it costs more build time than it
    # saves at run time, so it is built lightly in optimised builds.
    target_compile_options(${target} PRIVATE ${FW_WARNINGS} $<$<CONFIG:RelWithDebInfo,Release>:-O1 -g1>)
    set_target_properties(${target} PROPERTIES FW_TEST ON)
    target_link_libraries(${target} PRIVATE fw_test_support ${ARG_DEPS} GTest::gmock GTest::gtest)
    if(NOT ARG_LABEL)
        set(ARG_LABEL unit)
    endif()
    set(environment "FLOWWALLET_RESOURCES=${PROJECT_SOURCE_DIR}/resources")
    if(FW_TSAN AND target IN_LIST FW_TSAN_FRONT_TESTS)
        list(APPEND environment
            "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 suppressions=${PROJECT_SOURCE_DIR}/scripts/tsan-front.supp")
    endif()
    if(FW_WHOLE_TEST_PROGRAMS)
        # One process for all the tests of the program: a sanitizer build spends most of
        # a one-test process starting up.
        add_test(NAME ${target} COMMAND ${target} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
        set_tests_properties(${target} PROPERTIES LABELS ${ARG_LABEL} ENVIRONMENT "${environment}")
    else()
        # The listing runs when CTest starts; on a loaded machine a program can take far
        # longer than the default five seconds just to start.
        gtest_discover_tests(${target}
            DISCOVERY_MODE PRE_TEST
            DISCOVERY_TIMEOUT 120
            WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
            PROPERTIES LABELS ${ARG_LABEL} ENVIRONMENT "${environment}")
    endif()
endfunction()

# Compiles the given libraries, and every library of this project they link, with the
# coverage hooks a fuzzer steers by. Only these: the hooks (comparison tracing above all)
# make a file compile about a third slower and its object larger, and the test programs,
# tools and screens need none of them.
function(fw_fuzz_instrument)
    foreach(dep IN LISTS ARGN)
        if(NOT TARGET ${dep})
            continue()
        endif()
        get_target_property(imported ${dep} IMPORTED)
        get_target_property(done ${dep} FW_FUZZ_INSTRUMENTED)
        if(imported OR done)
            continue()
        endif()
        set_property(TARGET ${dep} PROPERTY FW_FUZZ_INSTRUMENTED ON)
        # A compiled library's own link list holds its public dependencies as well.
        get_target_property(type ${dep} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(links ${dep} INTERFACE_LINK_LIBRARIES)
        else()
            target_compile_options(${dep} PRIVATE -fsanitize=fuzzer-no-link)
            get_target_property(links ${dep} LINK_LIBRARIES)
        endif()
        if(links)
            fw_fuzz_instrument(${links})
        endif()
    endforeach()
endfunction()

# fw_fuzz(<target> <source> DEPS <targets...> CORPUS <dir>): one libFuzzer program from
# one source file that defines LLVMFuzzerTestOneInput, with a directory of seed inputs
# (relative to the current source directory). Adding a fuzz target is this one line in
# fuzz/CMakeLists.txt. It is built only by clang with FW_FUZZ on (the sanitizer build of
# scripts/test.sh --sanitize, which CI runs); anywhere else the line does nothing, so a
# fuzz target may depend on nothing but the libraries it names.
# Each target is also a CTest test (label "fuzz") that replays its seed corpus once, and
# scripts/fuzz.sh fuzzes every target for a bounded time starting from that corpus.
function(fw_fuzz target source)
    cmake_parse_arguments(ARG "" "CORPUS" "DEPS" ${ARGN})
    if(NOT FW_FUZZ_ENABLED)
        return()
    endif()
    if(NOT ARG_CORPUS)
        message(FATAL_ERROR "fw_fuzz(${target}): CORPUS <dir> is required")
    endif()
    get_filename_component(corpus ${ARG_CORPUS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    add_executable(${target} ${source})
    target_compile_options(${target} PRIVATE ${FW_WARNINGS} -fsanitize=fuzzer-no-link)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${target} PRIVATE ${ARG_DEPS})
    fw_fuzz_instrument(${ARG_DEPS})
    # Each input of the corpus may take its time on a busy machine; one that runs for ten
    # minutes is a hang (-timeout bounds each input, not the whole run).
    add_test(NAME ${target}.corpus COMMAND ${target} -runs=0 -timeout=600 ${corpus})
    set_tests_properties(${target}.corpus PROPERTIES LABELS fuzz)
    set_property(GLOBAL APPEND PROPERTY FW_FUZZ_TARGETS "$<TARGET_FILE:${target}>\t${corpus}")
endfunction()

# fw_bench(<target> DEPS <targets...>): one Google Benchmark program from one source file.
function(fw_bench target source)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    find_package(benchmark REQUIRED)
    add_executable(${target} ${source})
    target_compile_options(${target} PRIVATE ${FW_WARNINGS})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()
