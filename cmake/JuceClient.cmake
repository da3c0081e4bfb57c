# Libraries of editor code (drawing, the look-and-feel kit) are compiled with the include
# paths and definitions of the plug-in's shared code, which holds the one compiled copy of
# JUCE. Definitions such as JUCE_USE_CURL change the layout of JUCE classes, so every
# object that touches JUCE must see the same set.
function(sheerstone_compile_as_juce_client target)
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_include_directories(${target} PRIVATE
        $<TARGET_PROPERTY:SheerstoneLimiter,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE
        $<TARGET_PROPERTY:SheerstoneLimiter,COMPILE_DEFINITIONS>)
    target_compile_options(${target} PRIVATE
        $<TARGET_PROPERTY:SheerstoneLimiter,COMPILE_OPTIONS>)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# An interface target through which front ends (the CLI, tests, benchmarks) compile
# against `target` the way it was compiled: with its include paths and definitions, the
# way JUCE's own wrappers see it, and linking it.
function(sheerstone_add_compiled_view name target)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${target})
    target_include_directories(${name} INTERFACE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name} INTERFACE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
endfunction()
