/*
 * Checks that CColorManager reads colour triples from a text file, hands them out in a repeating
 * cycle and falls back to white when it has none. NextColor keeps its place between calls, so the
 * expected colours depend on the order of the calls.
 */
#include "CColorManager.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

namespace
{
using Color = CColorManager::Color;

TEST(ColorManager, ReadsWholeTriplesAndDropsTheRest)
{
  fixtures::TempFolder folder;
  const struct
  {
    const char* contents;
    std::vector<Color> expected;
  } cases[] = {
    { "255 0 0\n0 255 0\n0 0 255\n", { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 } } },
    // An incomplete last triple is dropped.
    { "10 20 30 40", { { 10, 20, 30 } } },
    // Any white space separates; reading stops at the first word that is not a number.
    { "1\t2\n3 4 5 6 seven 8 9 10", { { 1, 2, 3 }, { 4, 5, 6 } } },
    { "", {} },
  };
  for (const auto& c : cases)
  {
    // Each case gets a new manager, so no colours carry over from the previous file.
    CColorManager colors;
    colors.LoadColorFile(folder.write("ColorManager.ini", c.contents));
    EXPECT_EQ(colors.GetColors(), c.expected) << c.contents;
  }
  CColorManager missing;
  missing.LoadColorFile(folder.file("absent.ini"));
  EXPECT_TRUE(missing.GetColors().empty());
}

TEST(ColorManager, CyclesThroughColoursAndNormalises)
{
  CColorManager colors;
  colors.SetColors({ { 255, 0, 0 }, { 0, 51, 255 } });
  EXPECT_EQ(colors.NextColor(false), (Color{ 255, 0, 0 }));
  // The flag asks for channels scaled to 0..1: 51 / 255 gives 0.2 and 255 / 255 gives 1.
  EXPECT_EQ(colors.NextColor(true), (Color{ 0, 0.2, 1 }));
  EXPECT_EQ(colors.NextColor(false), (Color{ 255, 0, 0 })); // third surface: first colour again
}

TEST(ColorManager, EmptyListGivesWhite)
{
  CColorManager colors;
  EXPECT_EQ(colors.NextColor(false), (Color{ 255, 255, 255 }));
  EXPECT_EQ(colors.NextColor(true), (Color{ 1, 1, 1 }));
}
} // namespace
