// Steering decision, once per frame after the line extraction.
//
// Normal driving classifies the five-frame line history into a track state, stamps the wheel-tick count
// into odoNowL / odoNowR whenever the left / right line shows, and steers by the state's law while both
// stamps are at most 5 ticks old. A stamp more than 5 ticks old steers straight (and two empty history
// slots start the crossing segment); more than 20 ticks starts the turn segment in the direction voted by
// the left-only and right-only frames. The turn segment runs fixed wheel-speed and steering phases timed by
// the tick count; the crossing segment steers straight until both side lines are back or 39 ticks passed.
#include <stdint.h>

#include "MK20D5.h"
#include "Sources/modules/cam.h"
#include "Sources/modules/drive.h"
#include "Sources/modules/port.h"

namespace {

// Averages of the non-zero slots of each ring and the numbers of zero slots.
struct History {
  int avgL, avgC, avgR;
  int zL, zC, zR;
};

// Stamps older than this many ticks stop the steering law; older than kTurnTicks start a turn.
constexpr unsigned int kLineLossTicks = 5;
constexpr unsigned int kTurnTicks = 20;
// Turn segment: fake odometry per tick (a left turn runs the phases on fewer ticks), the tick count a
// further pass restarts from, the command at the end of a pass and the sample rise that reverses it.
constexpr double kFakeOdoLeft = 1.14;
constexpr double kFakeOdoRight = 0.76;
constexpr unsigned int kNextPassOdometry = 24;
constexpr int kEndOfPassSteer = 70;
constexpr int kReversalRise = 49;
// Crossing segment: ticks after which it ends even without both side lines.
constexpr unsigned int kCrossingTicks = 39;

constexpr uint32_t kPtd2 = 1u << 2;
constexpr uint32_t kPtd3 = 1u << 3;

// The wheel-encoder interrupt (priority 0) counts odometryL at any moment; every use reads it anew.
unsigned int odometryNow() {
  return *static_cast<volatile unsigned int*>(&odometryL);
}

// Ticks since a stamp, in unsigned arithmetic: a stamp above the count gives a huge difference.
unsigned int ticksSince(int stamp) {
  return odometryNow() - static_cast<unsigned int>(stamp);
}

int ringAverage(const int* ring, int zeros) {
  int sum = 0;
  for (int i = 0; i < HIST; i++) {
    sum += ring[i];
  }
  return zeros == HIST ? 0 : sum / (HIST - zeros);
}

History readHistory() {
  History h{0, 0, 0, 0, 0, 0};
  for (int i = 0; i < HIST; i++) {
    h.zC += center[i] == 0 ? 1 : 0;
    h.zL += left[i] == 0 ? 1 : 0;
    h.zR += right[i] == 0 ? 1 : 0;
  }
  h.avgC = ringAverage(center, h.zC);
  h.avgL = ringAverage(left, h.zL);
  h.avgR = ringAverage(right, h.zR);
  return h;
}

void resetMarks() {
  odometryL = 0;
  odoNowR = 0;
  odoNowL = 0;
}

void classify(const History& h) {
  const bool c = h.avgC != 0, l = h.avgL != 0, r = h.avgR != 0;
  if (c && l && !r) {
    stat = LILC;
    goTo = LEFT;
    odoNowL = static_cast<int>(odometryNow());
  } else if (c && !l && r) {
    stat = LIRC;
    odoNowR = static_cast<int>(odometryNow());
  } else if (!c && !l && r) {
    stat = LIR;
    goTo = LEFT;
    savedStat += stat;
    savedStatCounter += 1;
    odoNowR = static_cast<int>(odometryNow());
  } else if (!c && l && !r) {
    stat = LIL;
    goTo = RIGHT;
    savedStat += stat;
    savedStatCounter += 1;
    odoNowL = static_cast<int>(odometryNow());
  } else if (!c && l && r) {
    stat = LILR;
    goTo = STRAIGHT;
    odoNowL = static_cast<int>(odometryNow());
    odoNowR = odoNowL;
  } else if (c && !l && !r) {
    stat = LIC;
  } else {
    stat = CROSS;
    goTo = STRAIGHT;
  }
}

// The vote: the mean of the counted state codes (LIR 0, LIL 2) is above 1 only if every one was LIL.
void startTurn() {
  savedStat = savedStatCounter == 0 ? 0 : savedStat / savedStatCounter;
  savedStatCounter = 0;
  goTo = savedStat > 1 ? RIGHT : LEFT;
  savedStat = 0;
  segment = TURN;
  startPos = 0;
  startPosCounter = 0;
  endPos = 0;
  resetMarks();
}

// No line in the newest slot and in the one the write index names (with lpos 0: the two newest).
bool historyEmptyForCrossing() {
  const unsigned int tmppos = lpos == 0 ? HIST - 1 : lpos;
  return center[tmppos - 1] == 0 && left[tmppos - 1] == 0 && right[tmppos - 1] == 0 && center[tmppos] == 0 &&
         left[tmppos] == 0 && right[tmppos] == 0;
}

int steeringLaw(const History& h, char oldStat) {
  const bool confirmedLeft = oldStat == LILR || oldStat == LILC;
  const bool confirmedRight = oldStat == LILR || oldStat == LIRC;
  double value;
  if (stat == LILR) {
    // Midpoint of the side lines against the middle sample index 64.
    const double m = static_cast<double>(h.avgL - h.avgR) / 2.0 + static_cast<double>(h.avgR);
    value = -(m - 64.0) * 2.357;
  } else if (stat == LILC && confirmedLeft) {
    value = static_cast<double>(h.avgL - 78) * 0.7 + 30.0;
  } else if (stat == LIRC && confirmedRight) {
    value = -(static_cast<double>(h.avgR - 14) * (-1.2) + 70.0);
  } else if (stat == LIC) {
    value = static_cast<double>(h.avgC - 114) * 2.6 * static_cast<double>(goTo);
  } else if (stat == LIL) {
    value = static_cast<double>(h.avgL - 78) * (-1.7) + 90.0;
  } else if (stat == LIR) {
    value = -(static_cast<double>(h.avgR - 14) * 1.5 + 70.0);
  } else {
    // CROSS, and LILC / LIRC not confirmed by the previous frame: straight for this frame.
    value = 0.0;
  }
  return static_cast<int>(value);
}

char normalDriving(const History& h, char oldStat) {
  classify(h);
  if (ticksSince(odoNowL) > kTurnTicks || ticksSince(odoNowR) > kTurnTicks) {
    startTurn();
    return 0;
  }
  if (ticksSince(odoNowL) > kLineLossTicks || ticksSince(odoNowR) > kLineLossTicks) {
    if (historyEmptyForCrossing()) {
      goTo = STRAIGHT;
      segment = CROSS;
      savedStat = 0;
      savedStatCounter = 0;
      resetMarks();
    }
    return 0;
  }
  const int deltaSteer = steeringLaw(h, oldStat);
  if (deltaSteer > 127) {
    return 127;
  }
  if (deltaSteer < -127) {
    return -127;
  }
  return static_cast<char>(deltaSteer);
}

// Position sample of the turn segment: the centre line plus the side line seen in more frames, or both.
bool positionSample(const History& h, int* sample) {
  if (h.avgC == 0 && h.avgL == 0 && h.avgR == 0) {
    return false;
  }
  if (h.zR > h.zL) {
    *sample = h.avgC + h.avgL;
  } else if (h.zR < h.zL) {
    *sample = h.avgC + h.avgR;
  } else {
    *sample = h.avgC + h.avgL + h.avgR;
  }
  return true;
}

// Left turn: the left wheel is the inner one.
void setTurnSpeeds(char outer, char inner) {
  if (goTo < 0) {
    setEngine(inner, outer);
  } else {
    setEngine(outer, inner);
  }
}

// PTD2 and PTD3 pulse low around the stop command.
void stopWithPulse() {
  PTD->PCOR = kPtd2;
  PTD->PCOR = kPtd3;
  setEngine(0, 0);
  PTD->PSOR = kPtd2;
  PTD->PSOR = kPtd3;
}

char endOfPass(const History& h) {
  int sample;
  if (positionSample(h, &sample)) {
    endPos += sample;
  }
  stopWithPulse();
  if (h.zC <= 1) {
    // The centre line was in at least 4 of the last 5 frames: the turn is over, the car stands.
    startPos = 0;
    endPos = 0;
    segment = 0;
    resetMarks();
    return 0;
  }
  odoNowL = 0;
  odoNowR = 0;
  odometryL = kNextPassOdometry;
  if (endPos - startPos > kReversalRise && endPos != 0) {
    goTo = static_cast<char>(-goTo);
  }
  endPos = 0;
  return static_cast<char>(goTo * kEndOfPassSteer);
}

char turnSegment(const History& h) {
  const double k = goTo == LEFT ? kFakeOdoLeft : kFakeOdoRight;
  // Three separate double operations: at 50 ticks in a left turn, 57 where 50 * 1.14 alone gives 56.
  const int fakeOdo = static_cast<int>((static_cast<double>(odometryNow()) * k + 20.0) - 20.0);
  const int d = fakeOdo - odoNowL;
  if (d > TURN1 + TURN2 + TURN3) {
    return endOfPass(h);
  }
  if (d > TURN1 + TURN2) {
    setTurnSpeeds(TURN3SPEED, static_cast<char>(TURN3SPEED * LRRATIO));
    return static_cast<char>(goTo * RAD3);
  }
  if (d > TURN1) {
    setTurnSpeeds(TURN2SPEED, static_cast<char>(TURN2SPEED * LRRATIO));
    return static_cast<char>(goTo * RAD2);
  }
  if (d > 0) {
    if (startPosCounter > 0) {
      startPos = static_cast<int>(static_cast<float>(startPos) / static_cast<float>(startPosCounter));
      startPosCounter = 0;
    }
    setTurnSpeeds(TURN1SPEED, static_cast<char>(TURN1SPEED * LRRATIO));
    return static_cast<char>(goTo * RAD1);
  }
  // Before the turn: sample the line position at a slow, straight speed.
  int sample;
  if (positionSample(h, &sample)) {
    startPos += sample;
    startPosCounter += 1;
  }
  savedStat = 0;
  setEngine(PRETURNSPEED, PRETURNSPEED);
  return 0;
}

char crossingSegment(const History& h) {
  if (ticksSince(odoNowL) <= kCrossingTicks) {
    if (h.avgL != 0 && h.avgR != 0) {
      segment = 0;
    }
    return 0;
  }
  segment = 0;
  return 0;
}

}  // namespace

char calcSteer3(void) {
  const char oldStat = stat;
  const History h = readHistory();
  if (segment == TURN) {
    return turnSegment(h);
  }
  if (segment == CROSS) {
    return crossingSegment(h);
  }
  return normalDriving(h, oldStat);
}
