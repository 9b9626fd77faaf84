# The firmware sources, shared by the target image and the host build. Paths relative to the source root.
# A new module adds its .cpp here; the host build compiles the same list against the chip model.
set(LINECAR_FW_SOURCES
  Sources/modules/cam.cpp
  Sources/modules/cam_lines.cpp
  Sources/modules/cam_steer.cpp
  Sources/modules/drive.cpp
  Sources/modules/port.cpp
  Sources/modules/logger.cpp
  Sources/drivers/pit/pit.cpp
  Sources/drivers/ftm/ftm.cpp
  Sources/drivers/i2c/hal_i2c.cpp
  Sources/drivers/i2c/hal_dev_mma8451.cpp
  Sources/drivers/uart/uart.cpp
  Sources/crc/crc.cpp
  Sources/Freedom.cpp
  Sources/main.cpp
  Project_Settings/Startup_Code/startup_MK20D5.cpp
  Project_Settings/Startup_Code/system_MK20D5.cpp
)

# Firmware modules compiled into object modules of their own but not linked into linecar_fw (the host build
# compiles them with the rest, for their tests).
set(LINECAR_FW_UNLINKED_SOURCES
  Sources/drivers/adc16/adc16.cpp
)

# Firmware modules whose relocatable objects the target build delivers in <build>/objects/<module>.o.
set(LINECAR_FW_DELIVERED_OBJECTS system_MK20D5 adc16 hal_dev_mma8451 main)
