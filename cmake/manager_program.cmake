# The program that launcher.exe starts after a run: a file in the installation folder, named by the
# build (UPDATER_MANAGER_PROGRAM). Included by the top-level CMakeLists.txt and by the test of its
# names.
include_guard(GLOBAL)

# Sets OUT to why NAME cannot be the manager's program, or to "" when it can: a plain .exe file
# name, that Windows accepts, that is none of the names that the launcher and the update client
# own in the installation (manager_updater/installation_files.h) and not the launcher's own.
function(updater_manager_program_problem name out)
  string(TOLOWER "${name}" lower)  # Windows' names are case-insensitive
  string(FIND "${lower}" "." first_dot)
  string(SUBSTRING "${lower}" 0 ${first_dot} stem)
  set(problem "")
  if(name MATCHES "[/\\\\]")
    set(problem "is not a file name: it names a folder")
  elseif(name MATCHES "\\.\\.")
    set(problem "holds \"..\"")
  elseif(lower MATCHES "^(launcher\\.exe|launcher\\.exe\\.old|launcher\\.log|\\.need_reboot|\\.blocking_files|files_to_update|backup)$"
         OR lower MATCHES "^(\\.launcher_|\\.update_client\\.)")
    set(problem "is a name that the launcher or the update client owns in the installation")
  elseif(NOT lower MATCHES "^.+\\.exe$")
    set(problem "is not a program's name: it does not end in .exe")
  elseif(name MATCHES "[<>:\"|?*]")
    set(problem "holds a character that Windows refuses in a file name")
  elseif(stem MATCHES "^(con|prn|aux|nul|com[1-9]|lpt[1-9])$")
    set(problem "is a device's name on Windows")
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

# Fails the configuration unless NAME can be the manager's program.
function(updater_check_manager_program name)
  updater_manager_program_problem("${name}" problem)
  if(problem)
    message(FATAL_ERROR "UPDATER_MANAGER_PROGRAM \"${name}\" ${problem}")
  endif()
endfunction()

# Builds TARGET, one of the launcher's builds, to start NAME after a run.
function(updater_launcher_starts target name)
  updater_check_manager_program("${name}")
  target_compile_definitions(${target} PRIVATE "UPDATER_MANAGER_PROGRAM=\"${name}\"")
endfunction()
