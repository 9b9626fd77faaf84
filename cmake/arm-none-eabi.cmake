# Cross toolchain for the MK20D5 (Cortex-M4 without FPU) with Debian's arm-none-eabi GCC and newlib.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR cortex-m4)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "")

# Without a board to run on, CMake's compiler check must stop at a static library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# thumb/v7e-m/nofp multilib: soft float, no FP instruction in the image.
set(LINECAR_CPU_FLAGS "-mcpu=cortex-m4 -mthumb -mfloat-abi=soft")
set(CMAKE_C_FLAGS_INIT "${LINECAR_CPU_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${LINECAR_CPU_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${LINECAR_CPU_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${LINECAR_CPU_FLAGS}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
