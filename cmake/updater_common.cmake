# What the launcher and the update client share in the build: the flags of the project's own code,
# chosen by compiler, and the launcher's pure logic (updater_core), which the update client builds
# on. Included by the top-level CMakeLists.txt and by update_client/CMakeLists.txt, so that another
# project may add either the repository or update_client/ alone.
include_guard(GLOBAL)

include(GNUInstallDirs)

cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH UPDATER_SOURCE_DIR)

# The project's version, from its one place: project(brox_launcher VERSION ...) at the top.
file(STRINGS ${UPDATER_SOURCE_DIR}/CMakeLists.txt updater_project_line
     REGEX "^project\\(brox_launcher VERSION [0-9.]+")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" UPDATER_VERSION "${updater_project_line}")

# Warnings as errors for the project's own code with GCC and Clang. Visual C++ warns at /W4 without
# failing the build: its warnings have not been through a build here (see the README).
if(MSVC)
  set(UPDATER_WARNING_FLAGS /W4 /utf-8 "$<$<COMPILE_LANGUAGE:CXX>:/permissive-;/Zc:__cplusplus>")
else()
  set(UPDATER_WARNING_FLAGS -Wall -Wextra -Werror)
endif()

# The language and warnings of one of the project's own targets, whatever project adds it.
function(updater_own_code target)
  set_target_properties(${target} PROPERTIES
    CXX_STANDARD 23 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE ${UPDATER_WARNING_FLAGS})
endfunction()

# The shipped code (the launcher and the update client) for Windows: optimised for size where time
# goes to system calls, with only what is called kept at the link.
function(updater_shipped_code target)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  set(linked FALSE)
  if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
    set(linked TRUE)
  endif()
  if(MSVC)
    target_compile_options(${target} PRIVATE /Gy /Gw)
    if(linked)
      target_link_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:/OPT:REF /OPT:ICF>)
    endif()
    # The C and C++ runtime inside the program: it loads no runtime DLL from the installation.
    set_target_properties(${target} PROPERTIES
      MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
    return()
  endif()
  # Full debug information of the own code in every build type, so that a crash reads as source
  # lines and variables; it changes no instruction and leaves with the rest at the strip.
  target_compile_options(${target} PRIVATE -g)
  # -O2 rather than Release's -O3: a run's time goes to system calls, and -O3's inlining and
  # unrolling add a tenth to the file for no time that the benchmark can see.
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-O2>)
  # Each function and datum in a section of its own, so that the link keeps only what is called.
  target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
  if(linked)
    # Static runtime: nothing but system DLLs is loaded from outside the file.
    target_link_options(${target} PRIVATE -static -Wl,--gc-sections)
  endif()
endfunction()

# A shipped program or DLL carries no symbols or debug sections (without stripping, more than half
# the file): they go to FILE.debug beside it, which its .gnu_debuglink section names with a
# checksum of the file's contents, so that a debugger given both can read a crash. Visual C++ keeps
# them in a .pdb of its own.
function(updater_strip_to_debug_file target)
  if(MSVC OR NOT CMAKE_OBJCOPY OR NOT CMAKE_STRIP)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE:${target}>
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
    VERBATIM
  )
  set_property(TARGET ${target} APPEND PROPERTY ADDITIONAL_CLEAN_FILES $<TARGET_FILE:${target}>.debug)
endfunction()

# A static library carries no debug sections either (with them, fourteen times the size), and no
# symbols file: the application that links it makes its own. The DLL, from the same objects, keeps
# them in update_client.dll.debug.
function(updater_strip_debug_information target)
  if(MSVC OR NOT CMAKE_STRIP)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_STRIP} --strip-debug $<TARGET_FILE:${target}>
    VERBATIM
  )
endfunction()

# A program whose entry is wmain: MinGW's runtime calls it only when asked; Visual C++'s finds it.
function(updater_wide_main target)
  if(MINGW)
    target_link_options(${target} PRIVATE -municode)
  endif()
endfunction()

include(${UPDATER_SOURCE_DIR}/platform/platform.cmake)

# The launcher's pure logic: no windows.h, so it builds and is unit-tested on every host.
if(NOT TARGET updater_core)
  add_library(updater_core STATIC
    ${UPDATER_SOURCE_DIR}/manager_updater/command_line.cpp
    ${UPDATER_SOURCE_DIR}/manager_updater/error.cpp
    ${UPDATER_SOURCE_DIR}/manager_updater/list_lines.cpp
    ${UPDATER_SOURCE_DIR}/manager_updater/fatal_handlers.cpp
    ${UPDATER_SOURCE_DIR}/manager_updater/log_line.cpp
    ${UPDATER_SOURCE_DIR}/manager_updater/manager_environment.cpp
    ${UPDATER_SOURCE_DIR}/manager_updater/paths.cpp
    ${UPDATER_SOURCE_DIR}/manager_updater/record_state.cpp
    ${UPDATER_SOURCE_DIR}/manager_updater/rollback_plan.cpp
    ${UPDATER_SOURCE_DIR}/manager_updater/system_errors.cpp
  )
  target_include_directories(updater_core
    PUBLIC $<BUILD_INTERFACE:${UPDATER_SOURCE_DIR}/manager_updater>)
  target_link_libraries(updater_core PUBLIC platform_core)
  updater_own_code(updater_core)
  updater_shipped_code(updater_core)
endif()
