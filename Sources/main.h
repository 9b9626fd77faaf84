// The program's entry after start-up: bring-up, the safe initial state, then the console loop for ever.
#ifndef LINECAR_SOURCES_MAIN_H
#define LINECAR_SOURCES_MAIN_H

#if defined(LINECAR_HOST)
// On the host, main is the test program's; the firmware's keeps its code under another symbol.
#define main linecar_fw_main
#endif

extern "C" {

int main(void);
}

#endif
