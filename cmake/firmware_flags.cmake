# Flags that make host and target compute the same integers, floats and doubles:
# plain char is signed on both (ARM's default is unsigned), and no multiply-add is fused.
set(LINECAR_SAME_RESULT_FLAGS -fsigned-char -ffp-contract=off)

# Warnings are errors in every firmware build.
set(LINECAR_FW_WARNINGS -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion -Wdouble-promotion -Werror)

# The host build of the firmware reports each function's return to the host core's time rule
# (sim/host/image_cycles.h). The register proxies of platform/ and the system headers are left out: they are
# the accesses the host core already times, and library code the image's table does not name. GCC matches
# these as parts of the file names it is given, and a compiler cache with a base directory (scripts/test.sh)
# gives it paths relative to the build tree ("../../platform/host_bus.h"): so no absolute path here.
set(LINECAR_FW_HOST_TIME_FLAGS -finstrument-functions "-finstrument-functions-exclude-file-list=/platform/,/usr/include/")
