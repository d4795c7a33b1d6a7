# find_package(update_client CONFIG) gives two targets:
#   update_client::update_client      the static library: update_client.h and update_client_c.h
#   update_client::update_client_dll  update_client.dll through its import library: update_client_c.h
# Each brings what it needs to link, in a C project too (the static one: the C++ runtime, linked
# statically, bcrypt and winhttp). The DLL goes beside the application.
include(${CMAKE_CURRENT_LIST_DIR}/update_client_targets.cmake)
