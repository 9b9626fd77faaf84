# The firmware image built from the host build, so the host tests can check linecar_fw itself: the target
# configuration (the firmware preset's toolchain and build type), rebuilt on every build of the host (the nested
# build is up to date in well under a second when nothing changed). It is built in LINECAR_FIRMWARE_BUILD_DIR:
# the presets name the firmware preset's own tree, so the host, host-asan and firmware builds share one image
# instead of compiling it three times (one at a time: two builds at once would run in the same tree).
#   linecar_fw_image            the target to depend on
#   LINECAR_FW_IMAGE            path of the linecar_fw ELF
#   LINECAR_FW_OBJECTS_DIR      directory of the delivered relocatable objects
include(ExternalProject)

find_program(LINECAR_ARM_GXX arm-none-eabi-g++)
if(NOT LINECAR_ARM_GXX)
  message(FATAL_ERROR "arm-none-eabi-g++ not found: the host tests check the firmware image "
                      "(Debian: gcc-arm-none-eabi libnewlib-arm-none-eabi; scripts/setup.sh installs them)")
endif()

set(LINECAR_FIRMWARE_BUILD_DIR "${CMAKE_BINARY_DIR}/firmware-image" CACHE PATH
    "Build tree of the firmware image that the host tests check")
set(LINECAR_FW_IMAGE_BUILD_DIR "${LINECAR_FIRMWARE_BUILD_DIR}")
if(NOT LINECAR_FIRMWARE_BUILD_DIR STREQUAL "${CMAKE_BINARY_DIR}/firmware-image")
  # <host build>/firmware-image/linecar_fw stays the image's name in either case (a tree configured before
  # keeps its own folder there).
  file(CREATE_LINK "${LINECAR_FIRMWARE_BUILD_DIR}" "${CMAKE_BINARY_DIR}/firmware-image" RESULT linked SYMBOLIC)
endif()
set(LINECAR_FW_IMAGE "${LINECAR_FW_IMAGE_BUILD_DIR}/linecar_fw")
set(LINECAR_FW_OBJECTS_DIR "${LINECAR_FW_IMAGE_BUILD_DIR}/objects")

ExternalProject_Add(linecar_fw_image
  SOURCE_DIR "${PROJECT_SOURCE_DIR}"
  BINARY_DIR "${LINECAR_FW_IMAGE_BUILD_DIR}"
  CMAKE_ARGS "-DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/arm-none-eabi.cmake"
             -DCMAKE_BUILD_TYPE=MinSizeRel
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS "${LINECAR_FW_IMAGE}"
  EXCLUDE_FROM_ALL OFF)
