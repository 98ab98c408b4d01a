#include "PathFunctions.h"

#include <gtest/gtest.h>

namespace
{
struct PathCase
{
  const char* label;
  const char* path;
  const char* extension;
  const char* withoutExtension;
  const char* folder;
  const char* base;
};

void PrintTo(const PathCase& c, std::ostream* os)
{
  *os << c.path;
}

class PathFunctions : public testing::TestWithParam<PathCase>
{
};

TEST_P(PathFunctions, SplitsPathLikeTheFileDialogs)
{
  const PathCase& c = GetParam();
  EXPECT_EQ(kelvora::fileExtension(c.path), c.extension);
  EXPECT_EQ(kelvora::pathWithoutExtension(c.path), c.withoutExtension);
  EXPECT_EQ(kelvora::folderOf(c.path), c.folder);
  EXPECT_EQ(kelvora::baseName(c.path), c.base);
}

INSTANTIATE_TEST_SUITE_P(Cases, PathFunctions,
  testing::Values(
    // Plain names and upper-case extensions.
    PathCase{ "PlainName", "face.vtk", "vtk", "face", "", "face" },
    PathCase{ "UpperCaseExtension", "/data/Face.VTK", "vtk", "/data/Face", "/data/", "Face" },
    // Only the last dot counts, so a backup copy is not read as its original format.
    PathCase{ "BackupCopy", "scan.vtk.bak", "bak", "scan.vtk", "", "scan.vtk" },
    // No extension at all.
    PathCase{ "NoExtension", "/data/README", "", "/data/README", "/data/", "README" },
    // Both separators; whichever comes last splits folder and file.
    PathCase{ "MixedSeparators", "C:\\scans/one\\two.stl", "stl", "C:\\scans/one\\two",
      "C:\\scans/one\\", "two" },
    // A dot in a folder name is still "the last dot of the whole path".
    PathCase{ "DotInFolder", "/data.v2/mesh", "v2/mesh", "/data", "/data.v2/", "mesh" }),
  [](const testing::TestParamInfo<PathCase>& param) { return std::string(param.param.label); });

TEST(PathFunctionsProgram, ProgramFolderEndsWithSeparator)
{
  const std::string folder = kelvora::programFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
}
} // namespace
