/* What the emulator's test image does after reset, chosen by the test through the image's `scenario` word.
   Shared by the image (C, cross-compiled) and the test (C++). */
#ifndef LINECAR_TESTS_EMU_TEST_IMAGE_SCENARIOS_H
#define LINECAR_TESTS_EMU_TEST_IMAGE_SCENARIOS_H

enum TestImageScenario {
  kInterrupts = 0,
  kCounting = 1,
  kPolling = 2,
  kDeepStack = 3,
  kPreservation = 4,
  kDividing = 5,
  kTailChain = 6,
  kMasking = 7,
  kResumedWait = 8,
  kUnhandledInterrupt = 10,
  kUnmappedRead = 11,
  kClosedGate = 12,
  kFlashWrite = 13,
  kDefaultHandlerCall = 14,
  kUndefinedInstruction = 15,
  kProcessStack = 16,
};

#endif
