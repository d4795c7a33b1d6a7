# The names that the build accepts as the manager's program (UPDATER_MANAGER_PROGRAM), and why it
# refuses the others: cmake -DSOURCE_DIR=... -P manager_program_test.cmake.
cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/manager_program.cmake)

set(not_a_file "is not a file name: it names a folder")
set(dots "holds \"..\"")
set(owned "is a name that the launcher or the update client owns in the installation")
set(not_exe "is not a program's name: it does not end in .exe")
set(refused_character "holds a character that Windows refuses in a file name")
set(device "is a device's name on Windows")

# Each row: a name, then the problem expected ("" for none).
set(rows
  "brox_manager.exe" ""
  "App.EXE" ""
  "other manager Ω.exe" ""
  "launcher.old.exe" ""
  "x.launcher_.exe" ""
  "bin/app.exe" "${not_a_file}"
  "bin\\app.exe" "${not_a_file}"
  "C:\\Brox\\app.exe" "${not_a_file}"
  "..exe" "${dots}"
  "app..exe" "${dots}"
  "launcher.exe" "${owned}"
  "LAUNCHER.EXE" "${owned}"
  "launcher.exe.old" "${owned}"
  "launcher.log" "${owned}"
  ".need_reboot" "${owned}"
  ".blocking_files" "${owned}"
  "files_to_update" "${owned}"
  "Backup" "${owned}"
  ".launcher_record.exe" "${owned}"
  ".update_client.id.exe" "${owned}"
  "" "${not_exe}"
  ".exe" "${not_exe}"
  "app" "${not_exe}"
  "app.exe.txt" "${not_exe}"
  "app.com" "${not_exe}"
  "a:b.exe" "${refused_character}"
  "what?.exe" "${refused_character}"
  "a|b.exe" "${refused_character}"
  "con.exe" "${device}"
  "NUL.exe" "${device}"
  "com1.exe" "${device}"
  "lpt9.tar.exe" "${device}"
  "console.exe" ""
)

set(failures 0)
list(LENGTH rows length)
math(EXPR last "${length} - 1")
foreach(index RANGE 0 ${last} 2)
  math(EXPR expected_index "${index} + 1")
  list(GET rows ${index} name)
  list(GET rows ${expected_index} expected)
  updater_manager_program_problem("${name}" problem)
  if(NOT problem STREQUAL expected)
    message(SEND_ERROR "\"${name}\": \"${problem}\", expected \"${expected}\"")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
math(EXPR cases "${length} / 2")
if(failures EQUAL 0)
  message(STATUS "manager_program_test: ${cases} names, each accepted or refused as expected")
endif()
