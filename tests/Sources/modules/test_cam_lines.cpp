// Line extraction: crop, the edge kernel and its threshold, the line mask, the mask filter, the search
// windows and the history ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <vector>

#include "Sources/modules/cam.h"
#include "sim/host/rig.h"

namespace {

class LineExtraction : public ::testing::Test {
 protected:
  linecar::host::HostRig rig;  // firmware globals at their reset values

  static void fill(int* line, int value) { std::fill(line, line + 128, value); }
  static void mask(std::initializer_list<int> set) {
    fill(cam, 0);
    for (int i : set) {
      cam[i] = 255;
    }
  }
  static std::vector<int> setIndexes(const int* line) {
    std::vector<int> out;
    for (int i = 0; i < 128; ++i) {
      if (line[i] != 0) {
        out.push_back(i);
      }
    }
    return out;
  }
};

TEST_F(LineExtraction, CropFlattensBothEnds) {
  for (int i = 0; i < 128; ++i) {
    cam[i] = i;
  }
  crop();
  EXPECT_EQ(cam[0], 14);
  EXPECT_EQ(cam[13], 14);
  EXPECT_EQ(cam[14], 14);
  EXPECT_EQ(cam[15], 15);
  EXPECT_EQ(cam[117], 117);
  EXPECT_EQ(cam[118], 117);
  EXPECT_EQ(cam[127], 117);
}

TEST_F(LineExtraction, KernelResponseOf220IsAnEdgeAnd219IsNot) {
  // A step of height h at index 64 gives 5h at i = 62 and 65, and 8h at i = 63 and 64; a ramp of slope
  // r gives 16r everywhere inside it.
  struct Case {
    int step;
    std::vector<int> edges;
  };
  for (const Case& c : {Case{44, {62, 63, 64, 65}}, Case{43, {63, 64}}, Case{28, {63, 64}}, Case{27, {}},
                        Case{-44, {62, 63, 64, 65}}, Case{-27, {}}}) {
    for (int i = 0; i < 128; ++i) {
      cam[i] = i < 64 ? 100 : 100 + c.step;
    }
    calcSobel();
    EXPECT_EQ(setIndexes(edgeCam), c.edges) << "step " << c.step;
  }
}

TEST_F(LineExtraction, ResponsesOfExactly220AndMinus220AreEdgesAnd219IsNot) {
  // Bumps on a flat line at 1000: at i = 62 the response is 5 * bump[64] + 3 * bump[63], at i = 66 it is
  // -5 * bump[64] - 3 * bump[65].
  struct Case {
    int at63, at64, at65;
    std::vector<int> edges;
  };
  for (const Case& c :
       {Case{0, 44, 0, {62, 66}}, Case{3, 42, 0, {}}, Case{0, 42, 3, {}}, Case{0, -44, 0, {62, 66}}}) {
    fill(cam, 1000);
    cam[63] += c.at63;
    cam[64] += c.at64;
    cam[65] += c.at65;
    calcSobel();
    EXPECT_EQ(setIndexes(edgeCam), c.edges) << c.at63 << " " << c.at64 << " " << c.at65;
  }
}

TEST_F(LineExtraction, EdgeMaskOfRandomLinesIsTheSevenTapSumOfTheKernelInMemory) {
  // The kernel is whatever `sobel` holds when calcSobel runs: the default one, then random ones, so a
  // kernel built into the code, a stale copy or a tap out of place shows as a differing mask entry.
  std::mt19937 random(20261221);
  std::uniform_int_distribution<int> sample(0, 255);
  std::uniform_int_distribution<int> coefficient(-9, 9);
  for (int round = 0; round < 300; ++round) {
    if (round >= 100) {
      for (int& k : sobel) {
        k = coefficient(random);
      }
    }
    for (int& v : cam) {
      v = sample(random);
    }
    calcSobel();
    for (int i = 3; i <= 124; ++i) {
      int s = 0;
      for (int k = 0; k < 7; ++k) {
        s += cam[i - 3 + k] * sobel[k];
      }
      ASSERT_EQ(edgeCam[i], s >= 220 || s <= -220 ? 255 : 0) << "round " << round << ", index " << i;
    }
  }
}

TEST_F(LineExtraction, EdgeMaskIsAlwaysClearAtTheThreeOuterEntriesOfEachEnd) {
  fill(edgeCam, 255);
  for (int i = 0; i < 128; ++i) {
    cam[i] = (i % 2) * 255;
  }
  calcSobel();
  for (int i : {0, 1, 2, 125, 126, 127}) {
    EXPECT_EQ(edgeCam[i], 0) << i;
  }
}

TEST_F(LineExtraction, LinePixelsAreDarkerThanTheMeanAndOnAnEdge) {
  // Sum 12603: the mean is 98.46, taken as 98.
  fill(cam, 100);
  fill(edgeCam, 255);
  cam[10] = 36;  // darker, on an edge
  cam[11] = 98;  // equal to the mean: not a line pixel
  cam[12] = 36;  // darker, but no edge
  edgeCam[12] = 0;
  cam[13] = 36;
  edgeCam[13] = 220;  // a mask value of 220 is not above 220
  cam[14] = 97;       // just darker
  findLines();
  EXPECT_EQ(setIndexes(cam), (std::vector<int>{10, 14}));
}

TEST_F(LineExtraction, FilterClosesOnePixelGapsAndClearsLonePixels) {
  struct Case {
    std::vector<int> in;
    std::vector<int> out;
  };
  const int X = 255;
  for (const Case& c : {Case{{X, 0, X, 0, X}, {0, 0, 0, 0, 0}}, Case{{X, X, 0, X}, {X, X, X, X}},
                        Case{{X, 0, X, X}, {0, 0, X, X}}, Case{{X, X, 0, X, 0, X}, {X, X, X, X, X, X}},
                        Case{{X, X, 0, 0, X, X}, {X, X, 0, 0, X, X}}, Case{{X}, {0}}, Case{{X, X}, {X, X}}}) {
    fill(cam, 0);
    std::copy(c.in.begin(), c.in.end(), cam + 40);
    linefilter();
    EXPECT_EQ(std::vector<int>(cam + 40, cam + 40 + c.out.size()), c.out);
    EXPECT_EQ(std::count(cam, cam + 128, 255), std::count(c.out.begin(), c.out.end(), 255)) << "elsewhere 0";
  }
}

TEST_F(LineExtraction, FilterOfRandomMasksMatchesTheStepsReadFromTheLineAtEachIndex) {
  // The two steps as they are defined, every operand read from the line as it stands, over masks with
  // values on both sides of the 220 threshold and on it.
  std::mt19937 random(20261221);
  std::discrete_distribution<int> value({6, 1, 1, 1, 4});
  const int values[] = {0, 219, 220, 221, 255};
  for (int round = 0; round < 2000; ++round) {
    int expected[128];
    for (int i = 0; i < 128; ++i) {
      cam[i] = expected[i] = values[value(random)];
    }
    for (int i = 0; i <= 125; i++) {
      if (expected[i] > 220 && expected[i + 2] > 220) {
        expected[i + 1] = 255;
      }
      if (expected[i] < 220 && expected[i + 1] > 220 && expected[i + 2] < 220) {
        expected[i + 1] = 0;
      }
    }
    linefilter();
    ASSERT_EQ(std::vector<int>(cam, cam + 128), std::vector<int>(expected, expected + 128))
        << "round " << round;
  }
}

TEST_F(LineExtraction, FilterNeverChangesTheFirstAndLastEntry) {
  mask({0, 127});
  linefilter();
  EXPECT_EQ(cam[0], 255);
  EXPECT_EQ(cam[127], 255);
}

TEST_F(LineExtraction, WindowsReportTheInnermostSideLinesAndTheFirstCentrePixel) {
  struct Case {
    std::vector<int> pixels;
    int right, center, left;
  };
  for (const Case& c : {Case{{45, 60}, 45, 60, 0}, Case{{50}, 50, 50, 0}, Case{{}, 0, 0, 0},
                        Case{{0}, 0, 0, 0}, Case{{13, 20, 77, 78, 100}, 20, 77, 78},
                        Case{{51, 60, 90, 118}, 0, 51, 90}, Case{{1, 127}, 1, 0, 127},
                        // The last pixel of the centre window and the first of the left one, each alone.
                        Case{{77}, 0, 77, 0}, Case{{78}, 0, 0, 78}}) {
    fill(cam, 0);
    for (int i : c.pixels) {
      cam[i] = 255;
    }
    const unsigned slot = lpos;
    detectLines();
    EXPECT_EQ(right[slot], c.right);
    EXPECT_EQ(center[slot], c.center);
    EXPECT_EQ(left[slot], c.left);
  }
}

TEST_F(LineExtraction, HistoryRingClearsItsSlotAndWrapsAfterFiveFrames) {
  mask({30, 60, 100});
  for (unsigned frame = 0; frame < 5; ++frame) {
    EXPECT_EQ(lpos, frame);
    detectLines();
  }
  EXPECT_EQ(lpos, 0u);
  mask({});
  detectLines();
  EXPECT_EQ(right[0], 0) << "slot 0 is cleared before it is searched";
  EXPECT_EQ(center[0], 0);
  EXPECT_EQ(left[0], 0);
  EXPECT_EQ(right[1], 30);
  EXPECT_EQ(lpos, 1u);
}

}  // namespace
