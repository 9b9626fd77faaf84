# libFuzzer targets, built with clang (the host tree builds with g++, and libFuzzer is clang's), with
# AddressSanitizer and UndefinedBehaviorSanitizer, one object per source: the objects compile in parallel and
# through the build's compiler launcher (ccache), like every other compile of the tree.
#   linecar_add_fuzzer(<name> SOURCES <file>... [DEFINES <macro>...] [DEPENDS <target>...])
# builds ${CMAKE_CURRENT_BINARY_DIR}/<name> with every build of the tree; ${<name>} holds its path.
find_program(LINECAR_CLANGXX NAMES clang++-14 clang++ REQUIRED)
set(LINECAR_FUZZER_FLAGS -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)

function(linecar_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;DEFINES;DEPENDS" ${ARGN})
  list(TRANSFORM F_DEFINES PREPEND -D)
  set(exe ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(objects)
  foreach(src ${F_SOURCES})
    get_filename_component(src "${src}" ABSOLUTE)
    get_filename_component(base "${src}" NAME_WE)
    set(obj ${CMAKE_CURRENT_BINARY_DIR}/${name}.dir/${base}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_CXX_COMPILER_LAUNCHER} ${LINECAR_CLANGXX} ${LINECAR_FUZZER_FLAGS} ${F_DEFINES}
              -I${PROJECT_SOURCE_DIR} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "libFuzzer target ${name}: ${base}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  add_custom_command(OUTPUT ${exe}
    COMMAND ${LINECAR_CLANGXX} ${LINECAR_FUZZER_FLAGS} ${objects} -o ${exe}
    DEPENDS ${objects}
    COMMENT "Linking libFuzzer target ${name}"
    VERBATIM)
  add_custom_target(${name}_target ALL DEPENDS ${exe})
  if(F_DEPENDS)
    add_dependencies(${name}_target ${F_DEPENDS})
  endif()
  set(${name} ${exe} PARENT_SCOPE)
endfunction()
