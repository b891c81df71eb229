# strdemo_qemu_name(TRIPLET VAR): qemu-user's name of the machine that the
# cross compiler TRIPLET builds for (aarch64 for aarch64-linux-gnu), from
# its line of .ci/architectures.txt, in VAR; empty where it has none.
# Included by the toolchain files.
function(strdemo_qemu_name triplet var)
  file(STRINGS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../.ci/architectures.txt
    lines REGEX "^[^#]")
  set(name "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[^\t]+\t${triplet}\t([^\t]+)$")
      set(name ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${var} ${name} PARENT_SCOPE)
endfunction()
