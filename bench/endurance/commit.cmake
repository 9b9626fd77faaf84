# Writes the header that names the commit of the source tree: HEAD, and when the tree has changes beyond it,
# "+" and the hash of their diff. Rewritten only when that changes, so a build without changes rebuilds
# nothing. Called with -DSOURCE=<tree> -DOUT=<header>.
execute_process(COMMAND git -C "${SOURCE}" rev-parse HEAD OUTPUT_VARIABLE commit RESULT_VARIABLE failed
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(failed)
  set(commit "unknown")
else()
  execute_process(COMMAND git -C "${SOURCE}" diff HEAD OUTPUT_VARIABLE changes ERROR_QUIET)
  if(NOT changes STREQUAL "")
    string(SHA1 hash "${changes}")
    string(APPEND commit "+${hash}")
  endif()
endif()
file(WRITE "${OUT}.new" "#define LINECAR_CAMPAIGN_COMMIT \"${commit}\"\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT}.new" "${OUT}")
