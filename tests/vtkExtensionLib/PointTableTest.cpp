// The point-table writer and reader: column layouts, separators, attributes and round trips.
#include "ConsoleOutput.h"
#include "Fixtures.h"
#include "TempFolder.h"
#include "vtkKelvoraOutputWindow.h"
#include "vtkPolyDataTextReader.h"
#include "vtkRawPolyWriter.h"

#include <vtkCellData.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace
{
// Checks that rows of numbers in a text file become points, normals, scalars and colours, and that
// the writer produces rows the reader accepts. The table-driven cases and the reader tests write
// text into a temporary folder, run vtkPolyDataTextReader on it and compare the output and its
// error state. The writer tests go the other way: writeTable saves a vtkPolyData and returns its
// lines, which are counted, compared as text or read back through readTable. Errors are observed
// in two places, the reader's own flag and message, and the captured console text.
struct TableCase
{
  const char* label;
  const char* fileName;
  const char* contents;
  vtkIdType points;
  bool scalars;
  bool normals;
  bool colors;
  bool errorFlag;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing case is reported by
// its label instead of a dump of the struct's bytes.
void PrintTo(const TableCase& c, std::ostream* os)
{
  *os << c.label;
}

class PointTable : public testing::TestWithParam<TableCase>
{
};

// Runs one row of the table below. The file name matters as much as the contents, because the
// extension can change the meaning of the columns: "7 1 2 3" has a label in front in a .bnd or
// .pse file, while four columns in a .txt file end in a scalar.
TEST_P(PointTable, ColumnsDecideTheAttributes)
{
  const TableCase& c = GetParam();
  fixtures::TempFolder folder;
  kelvora::ScopedOutputCapture console;
  vtkNew<vtkPolyDataTextReader> reader;
  reader->SetFileName(folder.write(c.fileName, c.contents).c_str());
  reader->Update();
  vtkPolyData* output = reader->GetOutput();
  EXPECT_EQ(reader->GetErrorFlag(), c.errorFlag);
  EXPECT_EQ(output->GetNumberOfPoints(), c.points);
  // One vertex cell is expected per point; a failed read has zero of both.
  EXPECT_EQ(output->GetNumberOfVerts(), c.points);
  // Single values and colours both arrive as the active scalars, so the component count tells them
  // apart: one for a scalar column, three for colours. A case can therefore never expect both.
  vtkDataArray* scalars = output->GetPointData()->GetScalars();
  EXPECT_EQ(scalars != nullptr && scalars->GetNumberOfComponents() == 1, c.scalars);
  EXPECT_EQ(output->GetPointData()->GetNormals() != nullptr, c.normals);
  EXPECT_EQ(scalars != nullptr && scalars->GetNumberOfComponents() == 3, c.colors);
  // Holds for the failing cases too: a bad layout sets the error flag but prints nothing, unlike a
  // missing file.
  EXPECT_EQ(console.errorText(), "") << "layout problems are quiet";
}

// The values after the contents are the point count, then scalars, normals, colours and the error
// flag. In "Commas" the third line, "7,8", has two values instead of three, so two points remain
// and the read still succeeds. Labels also become the test names, so they must be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Layouts, PointTable,
  testing::Values(
    // Separators come from the first line; a line with another count ends the table.
    TableCase{ "Commas", "a.csv", "1,2,3\n4,5,6\n7,8\n", 2, false, false, false, false },
    TableCase{ "Semicolons", "a.txt", "1;2;3;9\n4;5;6;9\n", 2, true, false, false, false },
    TableCase{ "TabsWithNormalsAndScalar", "a.dat", "0\t0\t0\t0\t0\t2\t5\n1\t0\t0\t0\t3\t0\t6\n", 2,
      true, true, false, false },
    TableCase{ "WhiteSpaceStopsAtText", "a.pts", "1 2 3\n4 5 6\nseven 8 9\n10 11 12\n", 2, false,
      false, false, false },
    TableCase{ "WindowsLineEnds", "a.txt", "1 2 3\r\n4 5 6\r\n", 2, false, false, false, false },
    TableCase{ "LastLineWithoutLineFeed", "a.txt", "1 2 3\n4 5 6", 2, false, false, false, false },
    // Nine columns: colours; a zero normal drops every normal.
    TableCase{ "ColorsWithoutNormals", "a.txt", "0 0 0 0 0 0 1 0 0\n1 1 1 0 0 0 0 1 0\n", 2, false,
      false, true, false },
    TableCase{ "ColorsAndNormals", "a.txt", "0 0 0 0 0 1 1 0 0\n1 1 1 0 1 0 0 1 0\n", 2, false,
      true, true, false },
    // Labelled files: the first of four columns is a label.
    TableCase{ "LabelledBnd", "a.bnd", "7 1 2 3\n8 4 5 6\n", 2, false, false, false, false },
    TableCase{ "LabelledPse", "a.pse", "7 1 2 3\n8 4 5 6\n", 2, false, false, false, false },
    // A first line without numbers is a header; the next line decides the layout.
    TableCase{
      "HeaderRowIsSkipped", "a.csv", "x,y,z\n1,2,3\n4,5,6\n", 2, false, false, false, false },
    TableCase{ "HeaderOfTabbedScalars", "a.dat", "x\ty\tz\tvalue\n1\t2\t3\t4\n", 1, true, false,
      false, false },
    TableCase{ "HeaderOnlyFails", "a.csv", "x,y,z\n", 0, false, false, false, true },
    // Layouts without meaning: nothing is read, and a read without points fails.
    TableCase{ "FiveColumnsFail", "a.txt", "1 2 3 4 5\n", 0, false, false, false, true },
    TableCase{ "EightColumnsFail", "a.csv", "1,2,3,4,5,6,7,8\n", 0, false, false, false, true },
    TableCase{ "TwoColumnsFail", "a.txt", "1 2\n3 4\n", 0, false, false, false, true },
    TableCase{ "TenColumnsFail", "a.csv", "1,2,3,4,5,6,7,8,9,10\n", 0, false, false, false, true },
    TableCase{ "EmptyFileFails", "a.txt", "", 0, false, false, false, true }),
  [](const testing::TestParamInfo<TableCase>& param) { return std::string(param.param.label); });

// Returns a deep copy, so the result does not depend on the reader, which is destroyed on return.
// The error flag is not passed on; callers see a failed read only through the data.
vtkSmartPointer<vtkPolyData> readTable(const std::string& path)
{
  vtkNew<vtkPolyDataTextReader> reader;
  reader->SetFileName(path.c_str());
  reader->Update();
  auto output = vtkSmartPointer<vtkPolyData>::New();
  output->DeepCopy(reader->GetOutput());
  return output;
}

TEST(PointTableReader, NormalisesNormalsAndConvertsColours)
{
  fixtures::TempFolder folder;
  // Nine columns are the position, the normal and the colour. The normal 0 0 2 is scaled to 0 0 1,
  // and the colour 0.999 becomes 0.999 x 255 = 254.745, which is cut to 254.
  auto table = readTable(folder.write("c.txt", "1 2 3 0 0 2 0.999 1e300 -5\n"));
  double n[3];
  table->GetPointData()->GetNormals()->GetTuple(0, n);
  EXPECT_DOUBLE_EQ(n[2], 1);
  vtkDataArray* colors = table->GetPointData()->GetScalars();
  EXPECT_EQ(colors->GetComponent(0, 0), 254); // truncated, not rounded
  EXPECT_EQ(colors->GetComponent(0, 1), 255); // huge values stay in the byte range
  EXPECT_EQ(colors->GetComponent(0, 2), 0);

  // The label 99 must be dropped: x is 1, and the fourth column does not turn into a scalar.
  auto labelled = readTable(folder.write("l.bnd", "99 1 2 3\n"));
  EXPECT_EQ(labelled->GetPoint(0)[0], 1);
  EXPECT_EQ(labelled->GetPointData()->GetScalars(), nullptr);
}

// A header without rows and a layout with a wrong column count both yield no points, so the
// message is what separates them. The last case makes sure that a good read leaves the message
// empty.
TEST(PointTableReader, FailuresSayWhy)
{
  fixtures::TempFolder folder;
  const struct
  {
    const char* contents;
    const char* message;
  } cases[] = {
    { "", "the file is empty" },
    { "x,y,z\n", "no points" },
    { "1 2 3 4 5\n", "the first line holds 5 values; a point table has 3, 4, 6, 7 or 9 columns" },
    { "1,2\n", "the first line holds 2 values; a point table has 3, 4, 6, 7 or 9 columns" },
    { "1 2 3\n", "" },
  };
  for (const auto& c : cases)
  {
    // A new reader for each case keeps an earlier message from carrying over.
    vtkNew<vtkPolyDataTextReader> reader;
    reader->SetFileName(folder.write("t.txt", c.contents).c_str());
    reader->Update();
    EXPECT_EQ(reader->GetErrorMessage(), c.message) << c.contents;
  }
}

// strtod follows the C locale of the thread; the reader must read "1.5" as one and a half under a
// comma-decimal locale such as the desktop program takes from the user.
TEST(PointTableReader, ReadsDecimalPointsUnderACommaDecimalLocale)
{
  struct LocaleRestorer
  {
    // Passing a null pointer queries the locale without changing it. The name is copied because a
    // later setlocale call may overwrite the returned string.
    std::string previous = std::setlocale(LC_ALL, nullptr);
    // Runs on an early return from the ASSERT macros as well, so later tests do not inherit the
    // comma-decimal locale.
    ~LocaleRestorer() { std::setlocale(LC_ALL, previous.c_str()); }
  } restorer;
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the de_DE.UTF-8 locale is missing";
  fixtures::TempFolder folder;
  // All three separators are tried, since with commas the same character would be both the column
  // separator and the locale's decimal mark.
  for (const char* contents : { "1.5,2.25,3\n", "1.5;2.25;3\n", "1.5 2.25 3\n" })
  {
    auto table = readTable(folder.write("t.csv", contents));
    ASSERT_EQ(table->GetNumberOfPoints(), 1) << contents;
    EXPECT_EQ(table->GetPoint(0)[0], 1.5) << contents;
    EXPECT_EQ(table->GetPoint(0)[1], 2.25) << contents;
    EXPECT_EQ(table->GetPoint(0)[2], 3) << contents;
  }
  // strtod gives 0.5 only while the comma is the decimal mark; under the "C" locale it would stop
  // at the comma and return 0.
  EXPECT_EQ(std::strtod("0,5", nullptr), 0.5) << "the reader restores the thread's locale";
}

// Corpus files hold arbitrary bytes, so no particular result is expected. What must hold for each
// is that the reader returns and that vertices and points agree in number, also when nothing was
// read.
TEST(PointTableReader, ReplaysTheFuzzCorpusUnderEveryExtension)
{
  fixtures::TempFolder folder;
  kelvora::ScopedOutputCapture console;
  int replayed = 0;
  for (const auto& entry :
    std::filesystem::directory_iterator(KELVORA_FUZZ_CORPUS "/PolyDataTextReader"))
  {
    const std::string bytes = fixtures::readFile(entry.path().string());
    // The same bytes are replayed under each name, so the labelled layouts are exercised as well
    // as the plain ones.
    for (const char* extension : { "txt", "csv", "bnd", "pse" })
    {
      vtkNew<vtkPolyDataTextReader> reader;
      reader->SetFileName(folder.write(std::string("input.") + extension, bytes).c_str());
      reader->Update();
      vtkPolyData* output = reader->GetOutput();
      EXPECT_EQ(output->GetNumberOfVerts(), output->GetNumberOfPoints()) << entry.path();
    }
    ++replayed;
  }
  // Without this an empty corpus folder would let the test pass with nothing checked.
  EXPECT_GT(replayed, 0);
}

TEST(PointTableReader, MissingFileIsAnError)
{
  vtkKelvoraOutputWindow::Install();
  kelvora::ScopedOutputCapture console;
  vtkNew<vtkPolyDataTextReader> reader;
  reader->SetFileName("/nonexistent/table.txt");
  reader->Update();
  EXPECT_TRUE(reader->GetErrorFlag());
  EXPECT_NE(console.errorText().find("File /nonexistent/table.txt not found"), std::string::npos);
}

// Writes `polyData` with the given options and returns the lines of the file.
std::vector<std::string> writeTable(
  const fixtures::TempFolder& folder, vtkPolyData* polyData, bool scalars, bool normals)
{
  vtkNew<vtkRawPolyWriter> writer;
  writer->SetInputData(polyData);
  // The name is fixed, so a second call in the same folder replaces the first file, and callers
  // can read the last one back as out.txt.
  writer->SetFileName(folder.file("out.txt").c_str());
  writer->SetWriteScalars(scalars);
  writer->SetWriteNormals(normals);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
  // function that returns one.
  EXPECT_EQ(writer->Write(), 1);
  std::istringstream text(fixtures::readFile(folder.file("out.txt")));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);)
  {
    lines.push_back(line);
  }
  return lines;
}

// Counts numbers separated by white space and stops at the first text that is not a number, so "1
// 2 x" counts as 2.
std::size_t columns(const std::string& line)
{
  std::istringstream stream(line);
  std::size_t count = 0;
  for (double value; stream >> value;)
  {
    ++count;
  }
  return count;
}

TEST(RawPolyWriter, WritesOnlyTheColumnsThatExist)
{
  fixtures::TempFolder folder;
  kelvora::ScopedOutputCapture console;
  // Float scalars are not written, missing normals are not written.
  auto floats = fixtures::pointCloud(2);
  vtkNew<vtkFloatArray> single;
  single->SetNumberOfValues(2);
  floats->GetPointData()->SetScalars(single);
  for (const std::string& line : writeTable(folder, floats, true, true))
  {
    EXPECT_EQ(columns(line), 3u) << line;
  }
  // Both options with double scalars and normals: seven numbers per line.
  auto box = fixtures::triangulatedBox(2);
  // The scalar array is borrowed from a point cloud of 24 values, one for each point of the box.
  box->GetPointData()->SetScalars(
    fixtures::pointCloudWithScalars(std::vector<double>(24, 3.75))->GetPointData()->GetScalars());
  const auto lines = writeTable(folder, box, true, true);
  ASSERT_EQ(lines.size(), 24u) << "one line per point, no cells";
  // Fixes the column order: position, normal, then scalar.
  EXPECT_EQ(lines[0], "-1 -1 -1 -1 0 0 3.75");
  EXPECT_EQ(writeTable(folder, box, false, false)[0], "-1 -1 -1");
}

TEST(RawPolyWriter, RoundTripsThroughTheReader)
{
  fixtures::TempFolder folder;
  auto box = fixtures::triangulatedBox(2);
  // 0.125 is exact in binary and short in decimal, so it can be compared for equality after the
  // trip through text.
  box->GetPointData()->SetScalars(
    fixtures::pointCloudWithScalars(std::vector<double>(24, 0.125))->GetPointData()->GetScalars());
  writeTable(folder, box, true, true);
  auto table = readTable(folder.file("out.txt"));
  EXPECT_EQ(table->GetNumberOfPoints(), 24);
  // The table stores points only, so the box's triangles do not come back.
  EXPECT_EQ(table->GetNumberOfPolys(), 0);
  ASSERT_NE(table->GetPointData()->GetNormals(), nullptr);
  EXPECT_EQ(table->GetPointData()->GetScalars()->GetComponent(5, 0), 0.125);
  EXPECT_EQ(table->GetPoint(7)[1], box->GetPoint(7)[1]);
}

TEST(RawPolyWriter, ReportsMissingFileNameAndUnwritableFile)
{
  vtkKelvoraOutputWindow::Install();
  kelvora::ScopedOutputCapture console;
  vtkNew<vtkRawPolyWriter> writer;
  writer->SetInputData(fixtures::pointCloud(2));
  // No file name has been set yet, so the write must fail before any file is opened.
  EXPECT_EQ(writer->Write(), 0);
  writer->SetFileName("/nonexistent/folder/out.txt");
  EXPECT_EQ(writer->Write(), 0);
  EXPECT_NE(
    console.errorText().find("Couldn't open file: /nonexistent/folder/out.txt"), std::string::npos)
    << console.errorText();
}
} // namespace
