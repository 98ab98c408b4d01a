/*
 * Checks lookups by section and key in an INI file on disk, and the caller's default when the key
 * or the file is absent.
 */
#include "IniFile.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

namespace
{
TEST(IniFile, ReadsSettingsLikeTheProfileFunctions)
{
  fixtures::TempFolder folder;
  const kelvora::IniFile ini(folder.write("Kelvora.ini",
    "; comment\n[Settings]\nColorBar = 6\nPointSize=3px\nBackgroundColor=255 255 255\n"
    "Broken=abc\nColorBar=2\n[other]\nPointSize=9\n"));
  EXPECT_EQ(ini.getInt("settings", "ColorBar", 0), 6) << "names ignore case; first key wins";
  EXPECT_EQ(ini.getInt("settings", "PointSize", 0), 3) << "leading digits count";
  // The default 7 stands in for absent keys only; this key exists, so its text is converted and
  // gives 0.
  EXPECT_EQ(ini.getInt("settings", "Broken", 7), 0) << "a non-number reads as 0";
  EXPECT_EQ(ini.getInt("settings", "Missing", 7), 7);
  EXPECT_EQ(ini.getInt("other", "PointSize", 0), 9);
  EXPECT_EQ(ini.getString("settings", "BackgroundColor", "0 0 0"), "255 255 255");
  // The last argument caps the length: of "255 255 255" the first 3 characters remain.
  EXPECT_EQ(ini.getString("settings", "BackgroundColor", "0 0 0", 3), "255");
  EXPECT_EQ(ini.getString("settings", "Nothing", "0 0 0"), "0 0 0");
}

TEST(IniFile, MissingFileGivesDefaults)
{
  kelvora::IniFile ini;
  EXPECT_FALSE(ini.load("/nonexistent/Kelvora.ini"));
  EXPECT_EQ(ini.getInt("settings", "ColorBar", 0), 0);
  EXPECT_EQ(ini.getString("settings", "BackgroundColor", "0 0 0"), "0 0 0");
}
} // namespace
