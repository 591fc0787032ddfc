# `cmake --install` into a prefix the caller cannot write stops before the first file with what
# to do instead, rather than part way with a bare "Permission denied". A DESTDIR install (a
# package being assembled) is left to the packaging tool.
install(CODE [[
  if(NOT DEFINED ENV{DESTDIR} OR "$ENV{DESTDIR}" STREQUAL "")
    set(quillmar_folder "${CMAKE_INSTALL_PREFIX}")
    while(NOT EXISTS "${quillmar_folder}")
      get_filename_component(quillmar_folder "${quillmar_folder}" DIRECTORY)
    endwhile()
    execute_process(COMMAND test -w "${quillmar_folder}" RESULT_VARIABLE quillmar_unwritable)
    if(quillmar_unwritable)
      message(FATAL_ERROR "cannot install into ${CMAKE_INSTALL_PREFIX}: ${quillmar_folder} is "
              "not writable by this user. Install as root (sudo cmake --install build) or into "
              "a folder of your own (cmake --install build --prefix ~/.local).")
    endif()
  endif()
]])
