# Benchmark programs (Google Benchmark). They report figures and never fail a build; every
# one is written to <build>/bench, whichever folder defines it.
find_package(benchmark REQUIRED)

# sheerstone_add_bench(<target> SOURCES <file>... [LIBRARIES <lib>...] [OWN_MAIN])
#   OWN_MAIN  the sources define main() themselves (BENCHMARK_MAIN()).
function(sheerstone_add_bench target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "OWN_MAIN" "" "SOURCES;LIBRARIES")
    add_executable(${target} ${arg_SOURCES})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
    target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} benchmark::benchmark)
    if(NOT arg_OWN_MAIN)
        target_link_libraries(${target} PRIVATE benchmark::benchmark_main)
    endif()
endfunction()

# sheerstone_add_bench_folder([PREFIX <prefix>] LIBRARIES <lib>...)
# One program per *_bench.cpp file of the current source folder, named <prefix><file stem>.
function(sheerstone_add_bench_folder)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "PREFIX" "LIBRARIES")
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
    foreach(source ${sources})
        get_filename_component(stem ${source} NAME_WE)
        sheerstone_add_bench(${arg_PREFIX}${stem} SOURCES ${source} LIBRARIES ${arg_LIBRARIES})
    endforeach()
endfunction()
