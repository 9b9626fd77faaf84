// Telemetry frame to the host: 157 bytes per camera frame on UART1, CRC-16/CCITT-FALSE over offsets 1..152.
#ifndef LINECAR_MODULES_LOGGER_H
#define LINECAR_MODULES_LOGGER_H

// Frame bytes. They are not escaped inside the frame: the fixed length finds the boundaries, the CRC tells
// an intact frame.
#define BOF 0x1Eu
#define DEOF 0x1Fu
#define EOP 0x2Fu
#define FRAMESIZE 157

extern "C" {

// Image of the telemetry: 0 the raw camera line, 1 the edge mask.
extern unsigned char logLvl;
// Sequence number of the next frame, wrapping 255 -> 0.
extern unsigned char frameCounter;
extern unsigned int velocity;

// Builds one frame from the shared state and sends it; returns when the last byte is in the transmitter.
void sendTelemetry(void);
// 1 selects the edge mask; any other value the raw line.
void setLogLevel(unsigned int level);
}

#endif
