#include "C3DScene.h"
#include "CliCommands.h"
#include "ConsoleOutput.h"
#include "Fixtures.h"
#include "SurfaceFileIO.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

namespace
{
using kelvora::cli::runCli;

class Cli : public testing::Test
{
protected:
  /// A legacy file holding the four-point cloud with scalars 1, 2, 3, 4.
  std::string writeCloud()
  {
    const std::string path = folder_.file("cloud.vtk");
    EXPECT_TRUE(WriteLegacy(fixtures::pointCloudWithScalars({ 1, 2, 3, 4 }), path));
    return path;
  }

  fixtures::TempFolder folder_;
  kelvora::ScopedOutputCapture console_;
};

TEST_F(Cli, HelpListsEveryCommand)
{
  EXPECT_EQ(runCli({ "--help" }), kelvora::cli::kSuccess);
  for (const auto& command : kelvora::cli::commands())
  {
    EXPECT_NE(console_.standardText().find(command.usage), std::string::npos) << command.name;
  }
}

TEST_F(Cli, BadUsageExitsWithTwo)
{
  const std::vector<std::vector<std::string>> cases = {
    {},                                         // no command
    { "frobnicate" },                           // unknown command
    { "info" },                                 // missing file
    { "convert", "in.vtk" },                    // missing output
    { "convert", "in.vtk", "out.vtk", "x.vtk" }, // one too many
    { "convert", "in.vtk", "out.stl", "--bianry" }, // unknown flag
  };
  for (const auto& arguments : cases)
  {
    EXPECT_EQ(runCli(arguments), kelvora::cli::kUsage) << ::testing::PrintToString(arguments);
  }
  EXPECT_NE(console_.errorText().find("Usage: kelvora-cli"), std::string::npos);
  EXPECT_EQ(console_.standardText(), "");
}

TEST_F(Cli, InfoPrintsTheReportWithLineFeeds)
{
  const std::string path = writeCloud();
  ASSERT_EQ(runCli({ "info", path }), kelvora::cli::kSuccess) << console_.errorText();
  const std::string out = console_.standardText();
  EXPECT_NE(out.find("Number of points: 4\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" Sdev: 1.11803\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" 95% fractile: 4\n"), std::string::npos) << out;
  EXPECT_EQ(out.find('\r'), std::string::npos);
}

TEST_F(Cli, InfoGoesOnAfterAnUnreadableFileAndFails)
{
  const std::string good = writeCloud();
  const std::string missing = folder_.file("missing.vtk");
  EXPECT_EQ(runCli({ "info", missing, good }), kelvora::cli::kFailure);
  EXPECT_NE(console_.errorText().find("Could not read file"), std::string::npos);
  EXPECT_NE(console_.standardText().find("Number of points: 4"), std::string::npos);
}

TEST_F(Cli, ConvertWritesTheFormatOfTheExtension)
{
  const std::string input = folder_.file("box.vtk");
  ASSERT_TRUE(WriteLegacy(fixtures::triangulatedBox(), input));
  const std::string output = folder_.file("box.stl");
  ASSERT_EQ(runCli({ "convert", input, output, "--binary" }), kelvora::cli::kSuccess)
    << console_.errorText();
  EXPECT_NE(fixtures::readFile(output).rfind("solid", 0), 0u) << "binary STL";
  EXPECT_EQ(ReadPolyData(output)->GetNumberOfPolys(), 12);
}

TEST_F(Cli, ConvertFailuresExitWithOne)
{
  const std::string input = writeCloud();
  EXPECT_EQ(runCli({ "convert", input, folder_.file("out.abc") }), kelvora::cli::kFailure);
  EXPECT_NE(console_.standardText().find("Unknown extension abc\n"), std::string::npos);
  EXPECT_NE(console_.errorText().find("Could not write file"), std::string::npos);

  EXPECT_EQ(runCli({ "convert", folder_.file("absent.vtk"), folder_.file("out.vtk") }),
    kelvora::cli::kFailure);
  EXPECT_NE(console_.errorText().find("Could not read file"), std::string::npos);

  EXPECT_EQ(runCli({ "convert", input, "/nonexistent/folder/out.vtk" }), kelvora::cli::kFailure);
}
} // namespace
