# Warnings for the project's own targets only, never for what they include from the system.
function(quillmar_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
  if(QUILLMAR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A layer's library. Its include root holds only its own folder, so a file can include the
# headers of exactly the libraries its target links: an include from a layer that is not
# linked (an upward one among them) does not compile.
# Without sources it is a library of headers only.
function(quillmar_library name folder)
  set(root ${PROJECT_BINARY_DIR}/include/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  if(ARGN)
    add_library(${name} ${ARGN})
    target_include_directories(${name} PUBLIC ${root})
    quillmar_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${root})
  endif()
endfunction()
