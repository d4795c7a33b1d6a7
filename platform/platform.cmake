# The platform layer, the one place where the launcher, the update client and their test programs
# meet the system: platform_core holds its pure part (UTF-8 and UTF-16, the hold policy, long paths
# as text, message texts), which builds and is unit-tested on every host; platform, for Windows,
# the calls themselves over windows.h. Included by updater_common.cmake.
include_guard(GLOBAL)

if(NOT TARGET platform_core)
  add_library(platform_core STATIC
    ${CMAKE_CURRENT_LIST_DIR}/hold_policy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/long_path.cpp
    ${CMAKE_CURRENT_LIST_DIR}/utf.cpp
    ${CMAKE_CURRENT_LIST_DIR}/utf_valid.cpp
  )
  target_include_directories(platform_core PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_LIST_DIR}>)
  updater_own_code(platform_core)
  updater_shipped_code(platform_core)
endif()

# Each call in a file of its own kind, built with -ffunction-sections: a program links only the
# calls it makes (the launcher's size is checked).
if(WIN32 AND NOT TARGET platform)
  add_library(platform STATIC
    ${CMAKE_CURRENT_LIST_DIR}/crypto.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_write.cpp
    ${CMAKE_CURRENT_LIST_DIR}/folder_listing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/passing_hold.cpp
    ${CMAKE_CURRENT_LIST_DIR}/process.cpp
    ${CMAKE_CURRENT_LIST_DIR}/signature.cpp
    ${CMAKE_CURRENT_LIST_DIR}/system_path.cpp
    ${CMAKE_CURRENT_LIST_DIR}/text.cpp
  )
  target_link_libraries(platform PUBLIC platform_core bcrypt)
  updater_own_code(platform)
  updater_shipped_code(platform)
endif()

# WinHTTP, for the update client alone: the launcher makes no transfer.
if(WIN32 AND NOT TARGET platform_http)
  add_library(platform_http STATIC ${CMAKE_CURRENT_LIST_DIR}/http.cpp)
  if(NOT MSVC)
    # Its time goes to the network: built for size.
    set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/http.cpp
      PROPERTIES COMPILE_OPTIONS $<$<CONFIG:Release>:-Os>)
  endif()
  target_link_libraries(platform_http PUBLIC platform winhttp)
  updater_own_code(platform_http)
  updater_shipped_code(platform_http)
endif()
