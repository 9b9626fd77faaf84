# Flags that make host and target compute the same integers, floats and doubles:
# plain char is signed on both (ARM's default is unsigned), and no multiply-add is fused.
set(LINECAR_SAME_RESULT_FLAGS -fsigned-char -ffp-contract=off)

# Warnings are errors in every firmware build.
set(LINECAR_FW_WARNINGS -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion -Wdouble-promotion -Werror)
