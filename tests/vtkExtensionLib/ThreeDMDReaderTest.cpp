// The scanner text export reader.
#include "ConsoleOutput.h"
#include "TempFolder.h"
#include "vtk3DMDTxtReader.h"
#include "vtkKelvoraOutputWindow.h"

#include <vtkDataArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
// Reads one file and returns a deep copy, which stays valid after the local reader is gone. When
// errors is given, it is replaced by the error text of this read alone, because every call has its
// own capture.
vtkSmartPointer<vtkPolyData> read3DMD(const std::string& path, std::string* errors = nullptr)
{
  vtkKelvoraOutputWindow::Install();
  kelvora::ScopedOutputCapture console;
  vtkNew<vtk3DMDTxtReader> reader;
  reader->SetFileName(path.c_str());
  reader->Update();
  if (errors)
  {
    *errors = console.errorText();
  }
  auto output = vtkSmartPointer<vtkPolyData>::New();
  output->DeepCopy(reader->GetOutput());
  return output;
}

TEST(ThreeDMDReader, ReadsDataLinesAfterTheHeader)
{
  fixtures::TempFolder folder;
  const std::string path = folder.write("scan.3dmtxt",
    "Scanner export\n"
    "columns: index x y z nx ny nz value\n"
    "1 position(1.5, 2, 3e-1) normal(0, 0, 2) 7 0.5 3\n"
    "2 position(4, 5, 6) normal(3, 0, 4) 8 0.5 3\n"
    "end of data\n"
    "3 position(9, 9, 9) normal(0, 0, 1) 9 0.5 3\n");
  // The first two lines are skipped as header, and the line after "end of data" is ignored
  // although it looks like data, which leaves two points.
  auto cloud = read3DMD(path);
  ASSERT_EQ(cloud->GetNumberOfPoints(), 2);
  EXPECT_EQ(cloud->GetNumberOfVerts(), 2);
  EXPECT_DOUBLE_EQ(cloud->GetPoint(0)[2], 0.3) << "exponents survive the clean-up";
  // The normal (0, 0, 2) is divided by its length 2, giving z = 1; (3, 0, 4) has length 5, giving
  // x = 3 / 5 = 0.6.
  double n[3];
  cloud->GetPointData()->GetNormals()->GetTuple(0, n);
  EXPECT_DOUBLE_EQ(n[2], 1) << "normals are made unit length";
  cloud->GetPointData()->GetNormals()->GetTuple(1, n);
  EXPECT_DOUBLE_EQ(n[0], 0.6);
  // Component 0 of the scalars is the first number after the normal, 8 on the second data line.
  EXPECT_EQ(cloud->GetPointData()->GetScalars()->GetComponent(1, 0), 8);
  EXPECT_STREQ(cloud->GetPointData()->GetNormals()->GetName(), "Normals");
}

TEST(ThreeDMDReader, UpperCaseLetterStopsTheLinesNumbers)
{
  fixtures::TempFolder folder;
  // The capital N of "Normal" ends the number reading on the first line. The position before it is
  // already known, but the 7 behind it is never reached, so the scalar stays 0.
  auto cloud = read3DMD(folder.write(
    "a.3dmtxt", "1 position(1, 2, 3) Normal(0, 0, 1) 7 0 0\n2 position(0,0,0) n(0,0,1) 1 0 0\n"));
  // A line cut short in this way still counts as a point.
  ASSERT_EQ(cloud->GetNumberOfPoints(), 2);
  EXPECT_EQ(cloud->GetPoint(0)[1], 2);
  EXPECT_EQ(cloud->GetPointData()->GetScalars()->GetComponent(0, 0), 0) << "not read";
}

TEST(ThreeDMDReader, LastLineWithoutLineFeedIsNotUsed)
{
  fixtures::TempFolder folder;
  auto cloud = read3DMD(folder.write(
    "a.3dmtxt", "1 position(1, 2, 3) n(0, 0, 1) 7 0 0\n2 position(4, 5, 6) n(0, 0, 1) 8 0 0"));
  // The second line is complete except for its line feed, and it is dropped without affecting the
  // first.
  EXPECT_EQ(cloud->GetNumberOfPoints(), 1);
}

TEST(ThreeDMDReader, FileWithoutDataFails)
{
  fixtures::TempFolder folder;
  std::string errors;
  auto cloud = read3DMD(folder.write("a.3dmtxt", "just a header\nand more\n"), &errors);
  EXPECT_EQ(cloud->GetNumberOfPoints(), 0);
  EXPECT_NE(errors.find("Not a 3DMD. Missing data."), std::string::npos) << errors;
  // The earlier message is gone from errors after this call, so the next check cannot pass because
  // of it.
  read3DMD("/nonexistent/a.3dmtxt", &errors);
  EXPECT_NE(errors.find("File /nonexistent/a.3dmtxt not found"), std::string::npos) << errors;
}

TEST(ThreeDMDReader, DataLineWithoutAPositionFails)
{
  // Without the check such a line became a point at the origin.
  fixtures::TempFolder folder;
  std::string errors;
  // The line without a position comes first in one file and after a valid line in the other. In
  // both cases the result is empty: the valid point is not kept.
  for (const char* contents : { "export\nposition\n1 position(1, 2, 3) n(0, 0, 1) 7 0 0\n",
         "1 position(1, 2, 3) n(0, 0, 1) 7 0 0\n2 position()\nend\n" })
  {
    auto cloud = read3DMD(folder.write("a.3dmtxt", contents), &errors);
    EXPECT_EQ(cloud->GetNumberOfPoints(), 0) << contents;
    EXPECT_NE(errors.find("holds no position"), std::string::npos) << errors;
  }
}

TEST(ThreeDMDReader, ReplaysTheFuzzCorpus)
{
  int replayed = 0;
  for (const auto& entry :
    std::filesystem::directory_iterator(KELVORA_FUZZ_CORPUS "/3DMDTxtReader"))
  {
    auto cloud = read3DMD(entry.path().string());
    // The corpus files have no expected contents, so only a general rule is checked: one vertex
    // cell per point. An empty result satisfies it with 0 on both sides.
    EXPECT_EQ(cloud->GetNumberOfVerts(), cloud->GetNumberOfPoints()) << entry.path();
    ++replayed;
  }
  // With an empty corpus folder the loop would check nothing and the test would pass.
  EXPECT_GT(replayed, 0);
}
} // namespace
