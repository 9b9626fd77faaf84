# Copies the object files of the named modules to a directory as <module>.o.
#   cmake -DOBJECTS="<obj>;..." -DMODULES="<name>;..." -DDESTINATION=<dir> -P copy_objects.cmake
# Fails when a named module has no object, so a renamed or missing module does not go unnoticed.
file(MAKE_DIRECTORY "${DESTINATION}")
foreach(module IN LISTS MODULES)
  set(found "")
  foreach(object IN LISTS OBJECTS)
    get_filename_component(name "${object}" NAME)
    if(name STREQUAL "${module}.cpp.obj" OR name STREQUAL "${module}.cpp.o")
      set(found "${object}")
    endif()
  endforeach()
  if(found STREQUAL "")
    message(FATAL_ERROR "no object file of the module ${module}")
  endif()
  file(COPY_FILE "${found}" "${DESTINATION}/${module}.o" ONLY_IF_DIFFERENT)
endforeach()
