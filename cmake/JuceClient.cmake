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
