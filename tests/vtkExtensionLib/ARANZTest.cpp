// The ARANZ point-cloud reader and writer.
#include "ConsoleOutput.h"
#include "Fixtures.h"
#include "TempFolder.h"
#include "vtkARANZReader.h"
#include "vtkARANZWriter.h"
#include "vtkKelvoraOutputWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace
{
// The outcome of one read, detached from the reader: a copy of its output and the error text
// printed while it ran.
struct ReadResult
{
  vtkSmartPointer<vtkPolyData> output;
  std::string errors;
};

// Reads the file at `path` with a fresh reader and captures its errors, so that no state passes
// from one read to the next. A failed read shows as an output without points plus a message in
// `errors`; the tests check both.
ReadResult readAranz(const std::string& path, bool gradientsAsLines = false)
{
  // The output window and the capture must both be in place before Update(), which is when the
  // file is read and errors are reported.
  vtkKelvoraOutputWindow::Install();
  kelvora::ScopedOutputCapture console;
  vtkNew<vtkARANZReader> reader;
  reader->SetFileName(path.c_str());
  reader->SetGradientsAsLines(gradientsAsLines);
  reader->Update();
  // The error text is taken after Update() and while `console` is still capturing. The deep copy
  // below is needed because the reader, which owns its output, goes away on return.
  ReadResult result{ vtkSmartPointer<vtkPolyData>::New(), console.errorText() };
  result.output->DeepCopy(reader->GetOutput());
  return result;
}

TEST(ARANZWriter, WritesTheDocumentedLayout)
{
  fixtures::TempFolder folder;
  auto cloud = fixtures::pointCloudWithScalars({ 0.5, 1 });
  // The numbers 1, 2.5 and 3 are exact in floating point, so the expected text holds no rounding
  // digits.
  cloud->GetPoints()->SetPoint(1, 1, 2.5, 3);
  vtkNew<vtkARANZWriter> writer;
  writer->SetInputData(cloud);
  writer->SetFileName(folder.file("two.aranz").c_str());
  ASSERT_EQ(writer->Write(), 1);
  // Two points give six coordinates, one number a line, followed by the two values; the index
  // announces both counts.
  EXPECT_EQ(fixtures::readFile(folder.file("two.aranz")),
    "%ARANZ-1.0\n[index]\nLocation Double 3 2;\nValue Double 2;\n[ascii]\n"
    "0\n0\n0\n1\n2.5\n3\n0.5\n1\n");

  // Float scalars and normals are not written; points and double values round-trip.
  auto floats = fixtures::pointCloud(2);
  // The numbers stay unset because the test looks for the missing Value entry, not for any value.
  vtkNew<vtkFloatArray> single;
  single->SetNumberOfValues(2);
  floats->GetPointData()->SetScalars(single);
  writer->SetInputData(floats);
  ASSERT_EQ(writer->Write(), 1);
  // The writer still has the file name of the first write, so this also shows that the old file,
  // which did have a Value entry, was replaced.
  EXPECT_EQ(fixtures::readFile(folder.file("two.aranz")).find("Value"), std::string::npos);
}

TEST(ARANZReader, RoundTripKeepsPointsAndValuesNotNormals)
{
  fixtures::TempFolder folder;
  auto box = fixtures::triangulatedBox(2); // normals and triangles are not written
  // The cube source makes four points for each of the six faces, not eight shared corners, so 6 x
  // 4 = 24 scalars are needed to match the points.
  box->GetPointData()->SetScalars(
    fixtures::pointCloudWithScalars(std::vector<double>(24, 0.25))->GetPointData()->GetScalars());
  vtkNew<vtkARANZWriter> writer;
  writer->SetInputData(box);
  writer->SetFileName(folder.file("box.aranz").c_str());
  ASSERT_EQ(writer->Write(), 1);
  const ReadResult read = readAranz(folder.file("box.aranz"));
  EXPECT_EQ(read.output->GetNumberOfPoints(), 24);
  // Without triangles in the file, the reader gives one vertex cell per point.
  EXPECT_EQ(read.output->GetNumberOfVerts(), 24);
  EXPECT_EQ(read.output->GetNumberOfPolys(), 0);
  EXPECT_EQ(read.output->GetPointData()->GetNormals(), nullptr);
  EXPECT_EQ(read.output->GetPointData()->GetScalars()->GetComponent(3, 0), 0.25);
  EXPECT_EQ(read.output->GetPoint(5)[2], box->GetPoint(5)[2]);
}

TEST(ARANZReader, BlocksFollowTheFixedOrderWhateverTheIndexOrder)
{
  fixtures::TempFolder folder;
  // The index lists Tri, Gradient, Location, Value, but the data come as Location (9 numbers),
  // Value (7 8 9), Gradient (9 numbers) and Tri (0 1 2). The comment line before [index] and the
  // CR LF line ends must be accepted too.
  const std::string path = folder.write("tri.aranz",
    "%ARANZ-1.0\r\ncomment\r\n[index]\r\nTri Int 3 1;\r\nGradient Double 3;\r\n"
    "Location Double 3 3;\r\nValue Double 3;\r\n[ascii]\r\n"
    "0 0 0  1 0 0  0 1 0\r\n7 8 9\r\n0 0 2  0 2 0  2 0 0\r\n0 1 2\r\n");
  const ReadResult read = readAranz(path);
  ASSERT_EQ(read.output->GetNumberOfPoints(), 3) << read.errors;
  EXPECT_EQ(read.output->GetNumberOfPolys(), 1);
  EXPECT_EQ(read.output->GetNumberOfVerts(), 0) << "triangles replace the vertex cells";
  EXPECT_EQ(read.output->GetPointData()->GetScalars()->GetComponent(2, 0), 9);
  double n[3];
  // The gradient of point 1 is (0, 2, 0); divided by its length 2 it gives y = 1.
  read.output->GetPointData()->GetNormals()->GetTuple(1, n);
  EXPECT_DOUBLE_EQ(n[1], 1) << "gradients become unit normals";

  const ReadResult lines = readAranz(path, true);
  // Three start points and three end points. The end points get scalars as well, hence six tuples
  // below.
  EXPECT_EQ(lines.output->GetNumberOfPoints(), 6);
  EXPECT_EQ(lines.output->GetNumberOfLines(), 3);
  EXPECT_EQ(lines.output->GetPointData()->GetScalars()->GetNumberOfTuples(), 6);
  // The end points follow all start points, so point 3 ends the line of point 0: (0, 0, 0) + (0,
  // 0, 2). The gradient keeps its length here, unlike the unit normals above.
  EXPECT_EQ(lines.output->GetPoint(3)[2], 2) << "first point plus its gradient";
  EXPECT_EQ(lines.output->GetPointData()->GetNormals(), nullptr);
}

TEST(ARANZReader, DamagedFilesFailWithTheirMessage)
{
  fixtures::TempFolder folder;
  const std::string start = "%ARANZ-1.0\n[index]\n";
  // Each case pairs a damaged file with a part of the message it must cause. The short cases stop
  // one number early or in the middle of a block, and 4000000000 does not fit a signed 32-bit
  // integer. With three points the valid indices are 0 to 2, so 3 and -1 lie just outside.
  const struct
  {
    const char* label;
    std::string contents;
    const char* message;
  } cases[] = {
    { "NoHeader", "ARANZ\n[index]\n", "Not an ARANZ file. Missing header." },
    { "NoIndex", "%ARANZ-1.0\nLocation Double 3 1;\n", "Read error" },
    { "NoData", start + "Location Double 3 1;\n", "Read error" },
    { "Binary", start + "Location Double 3 1;\n[binary]\n", "Binary format not supported" },
    { "NoPoints", start + "Location Double 3 0;\n[ascii]\n", "Read error (nverts = 0)" },
    { "NoTriangles", start + "Location Double 3 1;\nTri Int 3 0;\n[ascii]\n0 0 0\n",
      "Read error (ntriangles = 0)" },
    { "ShortPoints", start + "Location Double 3 2;\n[ascii]\n0 0 0 1 1\n", "Read error" },
    { "ShortValues", start + "Location Double 3 2;\nValue;\n[ascii]\n0 0 0 1 1 1 5\n",
      "Read error (scalars)" },
    { "ShortGradients", start + "Location Double 3 1;\nGradient;\n[ascii]\n0 0 0 1 1\n",
      "Read error (gradient)" },
    { "HugeCount", start + "Location Double 3 4000000000;\n[ascii]\n0 0 0\n",
      "Read error (the counts do not fit the file)" },
    { "NegativeCount", start + "Location Double 3 -5;\n[ascii]\n0 0 0\n",
      "Read error (the counts do not fit the file)" },
    { "TriangleOutOfRange",
      start +
        "Location Double 3 3;\nTri Int 3 1;\n[ascii]\n"
        "0 0 0 1 0 0 0 1 0\n0 1 3\n",
      "refers to point 3" },
    { "NegativeTriangleIndex",
      start +
        "Location Double 3 3;\nTri Int 3 1;\n[ascii]\n"
        "0 0 0 1 0 0 0 1 0\n0 -1 2\n",
      "refers to point -1" },
  };
  for (const auto& c : cases)
  {
    // The cases share one file name; write() replaces the contents and closes the file before the
    // reader opens it.
    const ReadResult read = readAranz(folder.write("bad.aranz", c.contents));
    // Blocks read before the damage must not leak out: ShortValues has both its points complete
    // and still gives none.
    EXPECT_EQ(read.output->GetNumberOfPoints(), 0) << c.label;
    EXPECT_NE(read.errors.find(c.message), std::string::npos) << c.label << ": " << read.errors;
  }
}

// The counts check refuses only what cannot hold the announced numbers; the shortest text of n
// numbers has no line end after the last one.
TEST(ARANZReader, CompactDataWithoutFinalLineFeedLoads)
{
  fixtures::TempFolder folder;
  const std::string start = "%ARANZ-1.0\n[index]\nLocation Double 3 2;\n";
  // Six one-digit numbers take 6 + 5 separators = 11 characters, one less than if the last number
  // had a line end.
  auto compact = readAranz(folder.write("a.aranz", start + "[ascii]\n0 0 0 1 1 1"));
  EXPECT_EQ(compact.errors, "");
  ASSERT_EQ(compact.output->GetNumberOfPoints(), 2);
  EXPECT_EQ(compact.output->GetPoint(1)[2], 1);
  auto withValues = readAranz(
    folder.write("b.aranz", start + "Value;\nTri Int 3 1;\n[ascii]\n0 0 0 1 1 1 5 6 0 1 1"));
  // The 6 coordinates, 2 values and 3 indices are 11 numbers in 21 characters. The index gives no
  // count for Value, and the triangle names point 1 twice because there are just two points.
  EXPECT_EQ(withValues.errors, "");
  EXPECT_EQ(withValues.output->GetNumberOfPolys(), 1);
  // One number short still fails, with the read error of its block.
  auto cut = readAranz(folder.write("c.aranz", start + "Value;\n[ascii]\n0 0 0 1 1 1 5"));
  // Two values are due and one is there. The complete points are dropped as well, and the message
  // is that of the value block, not the one about the counts.
  EXPECT_EQ(cut.output->GetNumberOfPoints(), 0);
  EXPECT_NE(cut.errors.find("Read error (scalars)"), std::string::npos) << cut.errors;
}

TEST(ARANZReader, ReplaysTheFuzzCorpus)
{
  // Counts the files, so that an empty corpus folder fails the test at the end instead of passing
  // with nothing checked.
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KELVORA_FUZZ_CORPUS "/ARANZReader"))
  {
    for (bool asLines : { false, true })
    {
      // Every input either fails with a message and no output, or gives points in cells.
      const ReadResult read = readAranz(entry.path().string(), asLines);
      vtkPolyData* output = read.output;
      if (output->GetNumberOfPoints() == 0)
      {
        EXPECT_FALSE(read.errors.empty()) << entry.path();
        continue;
      }
      EXPECT_EQ(read.errors, "") << entry.path();
      // Marks the points that some cell refers to, to find points left without a cell.
      std::vector<bool> used(static_cast<std::size_t>(output->GetNumberOfPoints()), false);
      for (vtkIdType cell = 0; cell < output->GetNumberOfCells(); ++cell)
      {
        vtkIdType count = 0;
        const vtkIdType* ids = nullptr;
        output->GetCellPoints(cell, count, ids);
        for (vtkIdType i = 0; i < count; ++i)
        {
          // at() throws on an index outside the points, and a negative index becomes a huge one in
          // the cast, so a bad cell fails the test instead of writing out of bounds.
          used.at(static_cast<std::size_t>(ids[i])) = true;
        }
      }
      // With triangles there are no vertex cells, and a point may belong to no triangle.
      if (output->GetNumberOfPolys() == 0)
      {
        EXPECT_EQ(std::count(used.begin(), used.end(), false), 0) << entry.path();
      }
    }
    ++replayed;
  }
  EXPECT_GT(replayed, 0);
}
} // namespace
