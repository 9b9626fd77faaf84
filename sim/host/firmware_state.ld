/* Gathers the initialised and zero-initialised data of the host build of the firmware into one section,
   so a test can put every firmware global back to its reset value: the host's counterpart of the reset
   path's data copy and .bss clear. Inserted before .data, so these input sections are claimed here first. */
SECTIONS
{
  .linecar_fw_state : ALIGN(64)
  {
    __linecar_fw_state_start = .;
    *liblinecar_fw_host.a:*(.data .data.* .bss .bss.* COMMON)
    __linecar_fw_state_end = .;
  }
}
INSERT BEFORE .data;
