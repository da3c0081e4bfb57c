# sheerstone_forbid_includes(<folder> <prefix>...)
#   Stops the configure step when a source or header of <folder> (relative to the project's
#   root) includes a header whose path starts with one of the prefixes. The layers sit on
#   one another in one direction; an include that runs back up compiles (every folder shares
#   the root include path), so the build itself keeps the direction.
function(sheerstone_forbid_includes folder)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        ${PROJECT_SOURCE_DIR}/${folder}/*.h ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
    foreach(source ${sources})
        file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
        foreach(line ${includes})
            foreach(prefix ${ARGN})
                if(line MATCHES "include[ \t]*[\"<]${prefix}")
                    file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${source})
                    message(FATAL_ERROR "${shown} includes from ${prefix}, which ${folder}/ sits below: ${line}")
                endif()
            endforeach()
        endforeach()
    endforeach()
endfunction()
