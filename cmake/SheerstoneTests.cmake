# Test programs. Each test file is a GoogleTest program of its own, named after its
# folder and file (tests/limiter/Core_test.cpp becomes limiter_Core_test), and its cases
# carry the folder's label. Cases are listed by running the program just before the
# tests run, not while building, so a sanitized or a half-built tree still configures.
find_package(GTest REQUIRED)
include(GoogleTest)
find_program(XVFB_RUN xvfb-run)

# sheerstone_add_test(<target> LABEL <label> SOURCES <file>... [LIBRARIES <lib>...]
#                     [MAIN <object library>] [WINDOW] [DEFINITIONS <def>...] [PROPERTIES <prop> <value>...])
#   MAIN     an object library with the program's main(); without it, GoogleTest's own main.
#   WINDOW   the cases need a window: each program runs under a virtual display of its
#            own when xvfb-run is installed.
#   PROPERTIES  further test properties for every case (TIMEOUT 30, ...).
# The test tree is on the include path, so programs find the shared test support.
function(sheerstone_add_test target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "WINDOW" "LABEL;MAIN" "SOURCES;LIBRARIES;DEFINITIONS;PROPERTIES")
    if(arg_MAIN)
        add_executable(${target} ${arg_SOURCES} $<TARGET_OBJECTS:${arg_MAIN}>)
        target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} GTest::gtest)
    else()
        add_executable(${target} ${arg_SOURCES})
        target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
    endif()
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    if(arg_DEFINITIONS)
        target_compile_definitions(${target} PRIVATE ${arg_DEFINITIONS})
    endif()
    if(arg_WINDOW AND XVFB_RUN)
        set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${XVFB_RUN};-a;-s;-screen 0 1280x1024x24")
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${arg_LABEL} ${arg_PROPERTIES})
endfunction()

# sheerstone_add_test_folder(<folder> [DIRECTORY <dir>] [EXCLUDE <file>...]
#                            [LIBRARIES ...] [MAIN ...] [DEFINITIONS ...] [PROPERTIES ...]
#                            [WINDOW <file>... WINDOW_MAIN <object library>])
# One program per *_test.cpp file of DIRECTORY (the current source folder unless given),
# named <folder>_<file stem> and labelled <folder>; the other options are those of
# sheerstone_add_test, for every program. The files listed after WINDOW are built with
# WINDOW_MAIN as their main() and run as WINDOW programs.
function(sheerstone_add_test_folder folder)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIRECTORY;MAIN;WINDOW_MAIN"
        "EXCLUDE;WINDOW;LIBRARIES;DEFINITIONS;PROPERTIES")
    if(NOT arg_DIRECTORY)
        set(arg_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${arg_DIRECTORY}/*_test.cpp)
    foreach(excluded ${arg_EXCLUDE})
        list(REMOVE_ITEM sources ${arg_DIRECTORY}/${excluded})
    endforeach()
    foreach(source ${sources})
        get_filename_component(file ${source} NAME)
        get_filename_component(stem ${source} NAME_WE)
        set(options LIBRARIES ${arg_LIBRARIES} DEFINITIONS ${arg_DEFINITIONS} PROPERTIES ${arg_PROPERTIES})
        if(file IN_LIST arg_WINDOW)
            list(APPEND options WINDOW MAIN ${arg_WINDOW_MAIN})
        elseif(arg_MAIN)
            list(APPEND options MAIN ${arg_MAIN})
        endif()
        sheerstone_add_test(${folder}_${stem} LABEL ${folder} SOURCES ${source} ${options})
    endforeach()
endfunction()
