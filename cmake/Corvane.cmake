# Shared build rules: warnings, the JUCE configuration every target agrees on, and the helpers
# that add a layer's library and its test executable.

set(CORVANE_GGML_BACKEND_DIR "" CACHE PATH "ggml's loadable back ends (from tools/setup.sh)")
set(CORVANE_POCKETFFT_DIR "" CACHE PATH "folder holding pocketfft_hdronly.hpp (from tools/setup.sh)")
if(NOT EXISTS "${CORVANE_POCKETFFT_DIR}/pocketfft_hdronly.hpp")
    message(FATAL_ERROR "pocketfft_hdronly.hpp not found: configure with -C <deps cache>/deps.cmake (tools/setup.sh)")
endif()
add_library(corvane_pocketfft INTERFACE)
target_include_directories(corvane_pocketfft SYSTEM INTERFACE "${CORVANE_POCKETFFT_DIR}")

# The sanitizer build (tools/fuzz.sh): AddressSanitizer and UndefinedBehaviorSanitizer on every
# target compiled here, JUCE's modules included; any undefined behaviour ends the program.
option(CORVANE_SANITIZE "Compile with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
# Fuzz targets need clang's libFuzzer; everything else then carries its coverage counters.
option(CORVANE_FUZZ "Build the fuzz targets (clang, with CORVANE_SANITIZE)" OFF)
if(CORVANE_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    # pocketfft's vector kernels allocate with aligned_alloc(64, n) for sizes that are no multiple
    # of 64, which AddressSanitizer refuses; without vectors it allocates with malloc, so the
    # sanitizer sees each buffer's exact size. The normal build keeps the vector kernels.
    target_compile_definitions(corvane_pocketfft INTERFACE POCKETFFT_NO_VECTORS)
endif()
if(CORVANE_FUZZ)
    if(NOT CORVANE_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "CORVANE_FUZZ needs CORVANE_SANITIZE=ON and clang")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# corvane_link_archives_as_group(): wraps every link line of the calling directory's targets in a
# linker group. The plug-in's formats need it: juce_add_plugin compiles JUCE into the shared-code
# archive, which comes first on their link line, before our libraries that call into JUCE, so the
# linker must be able to go back to it. (Today they would link without it, because JUCE's format
# wrappers already pull in every JUCE module object that our code uses; that holds only by chance.)
# Nowhere else is a group used: the test executables link their JUCE archive last, and every other
# link line is in layer order, so a call from a layer up into a later one fails to link instead of
# being resolved by a second pass.
macro(corvane_link_archives_as_group)
    foreach(lang C CXX)
        foreach(rule LINK_EXECUTABLE CREATE_SHARED_MODULE CREATE_SHARED_LIBRARY)
            string(REPLACE "<LINK_LIBRARIES>" "-Wl,--start-group <LINK_LIBRARIES> -Wl,--end-group"
                CMAKE_${lang}_${rule} "${CMAKE_${lang}_${rule}}")
        endforeach()
    endforeach()
endmacro()

add_library(corvane_warnings INTERFACE)
target_compile_options(corvane_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wno-missing-field-initializers -Werror)
if(CORVANE_SANITIZE)
    # The normal build (GCC) holds the code to its warnings; clang's own extra ones are shown here
    # but don't stop the sanitizer stage.
    target_compile_options(corvane_warnings INTERFACE -Wno-error)
endif()

# JUCE is compiled twice: inside the plug-in's shared code, and once for every test executable.
# Both, and every library of ours that includes JUCE, see these settings.
set(CORVANE_JUCE_MODULES juce_core juce_events juce_data_structures juce_graphics juce_gui_basics
    juce_gui_extra juce_audio_basics juce_audio_formats juce_audio_processors juce_audio_devices
    juce_audio_utils juce_dsp)
add_library(corvane_juce_options INTERFACE)
target_compile_definitions(corvane_juce_options INTERFACE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_PLUGINHOST_VST3=1
    # Every jassert calls juce::logAssertion (see corvane_keep_assertions); it changes some of
    # JUCE's class layouts, so every copy of JUCE and every library of ours must see it.
    JUCE_LOG_ASSERTIONS=1)
target_link_libraries(corvane_juce_options INTERFACE PkgConfig::CORVANE_CODECS)

# corvane_keep_assertions(<target>...): JUCE's targets mark every configuration but Debug with
# NDEBUG=1, which empties the C library's assert, and _NDEBUG=1, JUCE's own release mark. This
# keeps _NDEBUG alone, so JUCE stays in its release shape (JUCE_DEBUG off: no leak detectors, one
# class layout everywhere) while assert and, through JUCE_LOG_ASSERTIONS, jassert stay live: a
# failed one fails the running test, and in the shipped plug-in it only logs.
function(corvane_keep_assertions)
    foreach(target IN LISTS ARGN)
        get_target_property(aliased ${target} ALIASED_TARGET)
        if(aliased)
            set(target ${aliased})
        endif()
        get_target_property(definitions ${target} INTERFACE_COMPILE_DEFINITIONS)
        if(NOT definitions)
            continue()
        endif()
        string(REPLACE ",NDEBUG=1;_NDEBUG=1>" ",_NDEBUG=1>" definitions "${definitions}")
        if(definitions MATCHES "(^|[^_])NDEBUG")
            message(FATAL_ERROR "${target} still defines NDEBUG: JUCE's release definitions changed form")
        endif()
        set_target_properties(${target} PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${definitions}")
    endforeach()
endfunction()
# JUCE's modules and plug-in wrappers (juce_add_plugin's own target is done in plugin/). Left alone:
# juce_vst3_helper, JUCE's build-time tool, which links no code of ours.
get_property(juce_targets DIRECTORY "${PROJECT_SOURCE_DIR}" PROPERTY BUILDSYSTEM_TARGETS)
list(FILTER juce_targets INCLUDE REGEX "^juce_")
corvane_keep_assertions(${juce_targets})

# What a library of ours needs to include JUCE without compiling it.
add_library(corvane_juce_headers INTERFACE)
target_link_libraries(corvane_juce_headers INTERFACE corvane_juce_options)

foreach(module IN LISTS CORVANE_JUCE_MODULES)
    target_include_directories(corvane_juce_headers SYSTEM INTERFACE
        $<TARGET_PROPERTY:juce::${module},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(corvane_juce_headers INTERFACE
        $<TARGET_PROPERTY:juce::${module},INTERFACE_COMPILE_DEFINITIONS>)
endforeach()

# The compiled JUCE that a library of ours resolves against is the one of the executable being
# linked: each program that uses the tests' copy names it in its CORVANE_JUCE_CODE property, and the
# linker then finds that archive after every library that calls into JUCE, with no link group. The
# plug-in's formats leave it unset (their JUCE is in their shared code, linked as a group).
add_library(corvane_juce_code INTERFACE)
target_link_libraries(corvane_juce_code INTERFACE "$<TARGET_PROPERTY:CORVANE_JUCE_CODE>")
function(corvane_use_test_juce name)
    set_target_properties(${name} PROPERTIES CORVANE_JUCE_CODE corvane_juce_for_tests)
endfunction()

# corvane_library(<target> [JUCE] SOURCES ... [LINKS ...])
function(corvane_library name)
    cmake_parse_arguments(arg "JUCE;SERIAL" "" "SOURCES;LINKS" ${ARGN})
    add_library(${name} STATIC ${arg_SOURCES})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${arg_LINKS} PRIVATE corvane_warnings)
    if(arg_JUCE)
        target_link_libraries(${name} PUBLIC corvane_juce_headers corvane_juce_code)
    endif()
endfunction()

# corvane_tests(<target> [JUCE] [SERIAL] SOURCES ... [LINKS ...]): one GoogleTest executable a
# library, each test registered with CTest. JUCE tests run with a message manager; every
# executable's main gives it a private home (testing/PrivateHome.h), also when it is run by hand.
# SERIAL tests run with no other test beside them: real input on the display reaches whichever
# window lies under the pointer.
function(corvane_tests name)
    if(NOT CORVANE_TESTS)
        return()
    endif()
    cmake_parse_arguments(arg "JUCE;SERIAL" "" "SOURCES;LINKS" ${ARGN})
    add_executable(${name} ${arg_SOURCES})
    target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PRIVATE ${arg_LINKS} corvane_warnings GTest::gtest GTest::gmock)
    if(arg_JUCE)
        target_link_libraries(${name} PRIVATE corvane_juce_test_main corvane_juce_for_tests)
        corvane_use_test_juce(${name})
    else()
        target_link_libraries(${name} PRIVATE corvane_test_main)
    endif()
    # A private home would start Mesa's shader cache cold in every test (the software Vulkan
    # device's start-up test then compiles for a minute); the build tree keeps one for them all.
    # (Two properties, since a list in PROPERTIES loses its separators here.)
    set(serial)
    if(arg_SERIAL)
        set(serial RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "CORVANE_TEST_OUTPUT=${PROJECT_BINARY_DIR}/test-output"
            ENVIRONMENT_MODIFICATION "MESA_SHADER_CACHE_DIR=set:${PROJECT_BINARY_DIR}/mesa-shader-cache" ${serial})
endfunction()
