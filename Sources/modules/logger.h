// Telemetry frame to the host.
#ifndef LINECAR_MODULES_LOGGER_H
#define LINECAR_MODULES_LOGGER_H

extern "C" {

extern unsigned char logLvl;
extern unsigned char frameCounter;
extern unsigned int velocity;
}

#endif
