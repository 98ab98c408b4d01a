// The PCD point-cloud reader and writer.
#include "ConsoleOutput.h"
#include "Fixtures.h"
#include "TempFolder.h"
#include "vtkKelvoraOutputWindow.h"
#include "vtkPCDReader.h"
#include "vtkPCDWriter.h"

#include <vtkDoubleArray.h>
#include <vtkFieldData.h>
#include <vtkFloatArray.h>
#include <vtkPointData.h>
#include <vtkUnsignedCharArray.h>

#include <gtest/gtest.h>
#include <lzf.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace
{
// What one read leaves behind, kept independent of the reader: the output mesh, the text caught on
// the error and standard channels, and the number of points the reader dropped.
struct ReadResult
{
  vtkSmartPointer<vtkPolyData> output;
  std::string errors;
  std::string standard;
  vtkIdType dropped = 0;
};

ReadResult readPcd(const std::string& path)
{
  vtkKelvoraOutputWindow::Install();
  // The capture has to be alive during Update and until its two texts are copied below, because it
  // is a local that ends with this function.
  kelvora::ScopedOutputCapture console;
  vtkNew<vtkPCDReader> reader;
  reader->SetFileName(path.c_str());
  reader->Update();
  // The output starts as an empty mesh and is filled by the deep copy, so the caller holds data
  // that shares nothing with the reader destroyed on return.
  ReadResult result{ vtkSmartPointer<vtkPolyData>::New(), console.errorText(),
    console.standardText(), reader->GetNumberOfDroppedPoints() };
  result.output->DeepCopy(reader->GetOutput());
  return result;
}

// One field of a hand-made file.
struct FieldLayout
{
  // The name also steers the encoding: an 'F' field whose name starts with "rgb" takes packed
  // colour bits instead of a number.
  std::string name;
  // Bytes per element, at most 8, since appendBinary builds each value in an 8-byte buffer.
  int size;
  // The TYPE letter of the header: 'F' is written as floating point, and any other letter goes
  // through the integer path.
  char type;
  // Elements per point. A field with COUNT 3 takes three consecutive values of a row; the default
  // lets ordinary fields be listed with three initialisers.
  int count = 1;
};

// The bytes of one value as the field stores it. A packed colour in a float field is given as
// its bits.
void appendBinary(std::string& out, const FieldLayout& field, double value)
{
  unsigned char bytes[8] = {};
  // rfind with position 0 is a prefix test, so it matches both "rgb" and "rgba". A colour of type
  // 'U' fails the first condition and is written as a plain integer below.
  if (field.type == 'F' && field.name.rfind("rgb", 0) == 0)
  {
    // The value is the colour as an integer, which a double holds exactly: 0x00a0b0c0 arrives as
    // 10531008. Its bits are copied unchanged; a conversion to float would store the number
    // 10531008.0, whose bits are a different pattern.
    const auto bits = static_cast<std::uint32_t>(value);
    std::memcpy(bytes, &bits, 4);
  }
  else if (field.type == 'F' && field.size == 4)
  {
    const auto single = static_cast<float>(value);
    std::memcpy(bytes, &single, 4);
  }
  else if (field.type == 'F')
  {
    std::memcpy(bytes, &value, 8);
  }
  else
  {
    // One 64-bit integer serves every width and sign. On a little-endian machine -3 in a 2-byte
    // field keeps fd ff, and 0xff102030 in a 4-byte field keeps 30 20 10 ff.
    const auto integer = static_cast<std::int64_t>(value); // little-endian: low bytes first
    std::memcpy(bytes, &integer, 8);
  }
  out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(field.size));
}

// Text counterpart of appendBinary, with the same split between packed colours, floats and
// integers, so that a row means the same in all forms.
std::string textOf(const FieldLayout& field, double value)
{
  char text[64];
  if (field.type == 'F' && field.name.rfind("rgb", 0) == 0)
  {
    // In text a packed colour is the decimal value of the float that has those bits. 0x00a0b0c0
    // becomes about 1.476e-38, and nine significant digits are enough to get the identical float,
    // and so the identical colour bytes, back.
    const auto bits = static_cast<std::uint32_t>(value);
    float packed;
    std::memcpy(&packed, &bits, 4);
    std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(packed));
  }
  else if (field.type == 'F')
  {
    // Seventeen significant digits restore any finite double exactly. A NaN is printed as a word
    // rather than a number, which is how holes get into the ascii files.
    std::snprintf(text, sizeof(text), "%.17g", value);
  }
  else
  {
    std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(value));
  }
  return text;
}

// A PCD file written by hand: the header, then every row (all values of a point, COUNT of them
// per field) in the DATA form.
std::string pcdFile(const std::vector<FieldLayout>& fields,
  const std::vector<std::vector<double>>& rows, const std::string& form,
  const std::string& sizeLines = "")
{
  // SIZE, TYPE and COUNT are collected in step with FIELDS in a single loop, so the four header
  // lines always have one entry per field in the same order.
  std::string header = "# written by hand\nVERSION .7\nFIELDS";
  std::string sizes = "SIZE", types = "TYPE", counts = "COUNT";
  for (const FieldLayout& field : fields)
  {
    header += " " + field.name;
    sizes += " " + std::to_string(field.size);
    types += std::string(" ") + field.type;
    counts += " " + std::to_string(field.count);
  }
  header += "\n" + sizes + "\n" + types + "\n" + counts + "\n";
  // A non-empty sizeLines replaces the WIDTH, HEIGHT, VIEWPOINT and POINTS lines together. It must
  // end with a line break, because the DATA line is appended straight after it.
  header += sizeLines.empty() ? "WIDTH " + std::to_string(rows.size()) +
      "\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS " + std::to_string(rows.size()) + "\n"
                              : sizeLines;
  header += "DATA " + form + "\n";
  std::string data;
  if (form == "ascii")
  {
    for (const auto& row : rows)
    {
      // The index runs on through all fields and their counts, so it is zero just for the first
      // number of the line, the one that takes no leading space. A row shorter than the counts
      // require makes at() throw.
      std::size_t v = 0;
      for (const FieldLayout& field : fields)
      {
        for (int k = 0; k < field.count; ++k, ++v)
        {
          data += (v == 0 ? "" : " ") + textOf(field, row.at(v));
        }
      }
      data += "\n";
    }
    return header + data;
  }
  if (form == "binary")
  {
    // Plain binary is interleaved: all fields of point 0, then all of point 1, with no padding or
    // separators between them.
    for (const auto& row : rows)
    {
      std::size_t v = 0;
      for (const FieldLayout& field : fields)
      {
        for (int k = 0; k < field.count; ++k, ++v)
        {
          appendBinary(data, field, row.at(v));
        }
      }
    }
    return header + data;
  }
  // binary_compressed: each field for all points, compressed.
  std::size_t firstValue = 0;
  // The loops are swapped against the binary form. Rows {1,2,3}, {4,5,6}, {7,8,9} of x, y, z are
  // laid out as 1 4 7 2 5 8 3 6 9 before compression.
  for (const FieldLayout& field : fields)
  {
    for (const auto& row : rows)
    {
      // The elements of a field with a larger COUNT stay together for each point, and then the
      // next point follows.
      for (int k = 0; k < field.count; ++k)
      {
        appendBinary(data, field, row.at(firstValue + static_cast<std::size_t>(k)));
      }
    }
    // Moves to the row index where the next field begins. After a three-element field that starts
    // at index 3, the next one starts at 6.
    firstValue += static_cast<std::size_t>(field.count);
  }
  // Data that does not compress grows slightly under LZF, and lzf_compress returns 0 when the
  // result does not fit. The 64 spare bytes leave room for that in these small files.
  std::string compressed(data.size() + 64, '\0');
  const auto size =
    static_cast<std::uint32_t>(lzf_compress(data.data(), static_cast<unsigned int>(data.size()),
      &compressed[0], static_cast<unsigned int>(compressed.size())));
  const auto raw = static_cast<std::uint32_t>(data.size());
  // The compressed block is preceded by two 32-bit sizes, the compressed one first and the
  // uncompressed one second. The tests below that falsify sizes rely on this order.
  std::string sizesBytes(8, '\0');
  std::memcpy(&sizesBytes[0], &size, 4);
  std::memcpy(&sizesBytes[4], &raw, 4);
  // The buffer is larger than the result, so just the bytes that lzf_compress reported are
  // appended.
  return header + sizesBytes + compressed.substr(0, size);
}

// Each string is both the word on the DATA line and the selector of the layout in pcdFile, where
// anything but "ascii" and "binary" takes the compressed path.
const std::vector<std::string> kForms = { "ascii", "binary", "binary_compressed" };

// A cloud with float points, float normals, colours and a viewpoint.
vtkSmartPointer<vtkPolyData> colouredCloud()
{
  auto cloud = fixtures::pointCloudWithColors(5);
  // None of these coordinates is a round binary fraction, so the ascii form passes the exact
  // comparison only if it writes enough digits.
  cloud->GetPoints()->SetPoint(3, -1.0 / 3, 1e-7, 12345.678);
  vtkNew<vtkFloatArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  for (int i = 0; i < 5; ++i)
  {
    // Each angle gives a different unit vector in the z = 0 plane, so normals assigned to the
    // wrong point would show.
    const double angle = 0.7 * i;
    normals->InsertNextTuple3(std::cos(angle), std::sin(angle), 0);
  }
  cloud->GetPointData()->SetNormals(normals);
  auto* colors = vtkUnsignedCharArray::SafeDownCast(cloud->GetPointData()->GetScalars());
  // Gives the last point its own red and green values, which makes a mix-up of channels or points
  // visible.
  colors->SetTypedComponent(4, 0, 17);
  colors->SetTypedComponent(4, 1, 130);
  vtkNew<vtkDoubleArray> viewpoint;
  viewpoint->SetName("Viewpoint");
  viewpoint->SetNumberOfComponents(7);
  // Three numbers of position followed by a quaternion with w first. The pose differs from the 0 0
  // 0 1 0 0 0 that pcdFile writes, so a viewpoint lost on the way cannot pass as the default.
  const double pose[7] = { 1, 2, 3, 0, 1, 0, 0 };
  viewpoint->InsertNextTuple(pose);
  cloud->GetFieldData()->AddArray(viewpoint);
  return cloud;
}

// Writes the cloud and returns the error text caught meanwhile, so a caller can also require that
// a successful write was silent.
std::string writePcd(vtkPolyData* cloud, const std::string& path, int form)
{
  vtkKelvoraOutputWindow::Install();
  kelvora::ScopedOutputCapture console;
  vtkNew<vtkPCDWriter> writer;
  writer->SetInputData(cloud);
  writer->SetFileName(path.c_str());
  writer->SetDataForm(form);
  // EXPECT is used because the fatal ASSERT macros of GoogleTest only compile in functions that
  // return void.
  EXPECT_EQ(writer->Write(), 1) << writer->GetFailureReason();
  return console.errorText();
}

// Compares shape first and then each component for exact equality, without tolerance. A failed
// ASSERT leaves just this helper and the calling test goes on. The expected array must not be
// null.
void expectSameArrays(vtkDataArray* expected, vtkDataArray* actual, const std::string& what)
{
  ASSERT_NE(actual, nullptr) << what;
  ASSERT_EQ(actual->GetNumberOfTuples(), expected->GetNumberOfTuples()) << what;
  ASSERT_EQ(actual->GetNumberOfComponents(), expected->GetNumberOfComponents()) << what;
  for (vtkIdType i = 0; i < expected->GetNumberOfTuples(); ++i)
  {
    for (int c = 0; c < expected->GetNumberOfComponents(); ++c)
    {
      EXPECT_EQ(actual->GetComponent(i, c), expected->GetComponent(i, c))
        << what << " " << i << "," << c;
    }
  }
}

TEST(PCD, RoundTripInEveryFormKeepsPointsNormalsColoursAndViewpoint)
{
  fixtures::TempFolder folder;
  const auto cloud = colouredCloud();
  for (int form : { vtkPCDWriter::Ascii, vtkPCDWriter::Binary, vtkPCDWriter::BinaryCompressed })
  {
    SCOPED_TRACE(form);
    const std::string path = folder.file("cloud.pcd");
    // Each form overwrites the same file, so a later write must replace the earlier contents
    // completely.
    EXPECT_EQ(writePcd(cloud, path, form), "");
    const ReadResult read = readPcd(path);
    ASSERT_EQ(read.errors, "");
    vtkPolyData* output = read.output;
    // Float points have to come back as float, not widened to double.
    EXPECT_EQ(output->GetPoints()->GetDataType(), VTK_FLOAT);
    expectSameArrays(cloud->GetPoints()->GetData(), output->GetPoints()->GetData(), "points");
    expectSameArrays(
      cloud->GetPointData()->GetNormals(), output->GetPointData()->GetNormals(), "normals");
    vtkDataArray* colors = output->GetPointData()->GetScalars();
    ASSERT_TRUE(vtkUnsignedCharArray::SafeDownCast(colors));
    EXPECT_STREQ(colors->GetName(), "Colors");
    expectSameArrays(cloud->GetPointData()->GetScalars(), colors, "colours");
    EXPECT_STREQ(output->GetPointData()->GetNormals()->GetName(), "Normals");
    expectSameArrays(cloud->GetFieldData()->GetArray("Viewpoint"),
      output->GetFieldData()->GetArray("Viewpoint"), "viewpoint");
    // The reader adds one vertex cell per point; without cells the points would not be drawn.
    EXPECT_EQ(output->GetNumberOfVerts(), 5);
  }
  // The text form says what it holds.
  writePcd(cloud, folder.file("text.pcd"), vtkPCDWriter::Ascii);
  const std::string text = fixtures::readFile(folder.file("text.pcd"));
  // Pins the order of the fields and their names, which a round trip alone would not notice if
  // writer and reader changed together.
  EXPECT_NE(text.find("FIELDS x y z normal_x normal_y normal_z rgb\n"), std::string::npos) << text;
  EXPECT_NE(text.find("VIEWPOINT 1 2 3 0 1 0 0\nPOINTS 5\nDATA ascii\n"), std::string::npos);
}

TEST(PCD, RoundTripOfDoublePointsAndAOneComponentScalar)
{
  fixtures::TempFolder folder;
  // 1e300 and -2.5e-300 lie outside the range of a float, so a detour through single precision
  // would turn them into infinity and zero.
  auto cloud = fixtures::pointCloudWithScalars({ 0.1, -2.5e-300, 1e300, 7 });
  vtkNew<vtkPoints> doubles;
  // The precision has to be chosen before the first insertion, since changing it replaces the
  // underlying array.
  doubles->SetDataTypeToDouble();
  for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i)
  {
    doubles->InsertNextPoint(cloud->GetPoint(i));
  }
  doubles->SetPoint(1, 0.1, 1.0 / 3, -1e-200);
  cloud->SetPoints(doubles);
  cloud->GetPointData()->GetScalars()->SetName("intensity");
  for (int form : { vtkPCDWriter::Ascii, vtkPCDWriter::Binary, vtkPCDWriter::BinaryCompressed })
  {
    SCOPED_TRACE(form);
    const std::string path = folder.file("cloud.pcd");
    writePcd(cloud, path, form);
    const ReadResult read = readPcd(path);
    ASSERT_EQ(read.errors, "");
    EXPECT_EQ(read.output->GetPoints()->GetDataType(), VTK_DOUBLE);
    expectSameArrays(cloud->GetPoints()->GetData(), read.output->GetPoints()->GetData(), "points");
    vtkDataArray* scalars = read.output->GetPointData()->GetScalars();
    ASSERT_TRUE(vtkDoubleArray::SafeDownCast(scalars));
    EXPECT_STREQ(scalars->GetName(), "intensity");
    expectSameArrays(cloud->GetPointData()->GetScalars(), scalars, "intensity");
    // The cloud has no normals, so the reader must not invent an empty array for them.
    EXPECT_EQ(read.output->GetPointData()->GetNormals(), nullptr);
  }
}

TEST(PCD, OrganisedCloudDropsItsNaNHolesAndSaysHowMany)
{
  fixtures::TempFolder folder;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A 4 x 3 grid whose points 1, 5, 6 and 11 are holes, each with a NaN in another coordinate.
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 12; ++i)
  {
    // Every value follows from the index: point 7 has x 3, y 1, z 3.5 and intensity 107. This lets
    // a kept point be traced back to its place in the grid.
    rows.push_back({ double(i % 4), double(i / 4), 0.5 * i, 100.0 + i });
  }
  rows[1][0] = nan;
  rows[5][1] = nan;
  rows[6][2] = nan;
  rows[11] = { nan, nan, nan, 0 };
  const std::vector<FieldLayout> fields = { { "x", 4, 'F' }, { "y", 4, 'F' }, { "z", 4, 'F' },
    { "intensity", 4, 'F' } };
  for (const std::string& form : kForms)
  {
    SCOPED_TRACE(form);
    // WIDTH and HEIGHT describe a real grid here, and POINTS must equal their product, 4 x 3 = 12.
    const std::string path =
      folder.write("grid.pcd", pcdFile(fields, rows, form, "WIDTH 4\nHEIGHT 3\nPOINTS 12\n"));
    const ReadResult read = readPcd(path);
    ASSERT_EQ(read.errors, "");
    EXPECT_EQ(read.dropped, 4);
    // Dropping holes is reported on the standard channel, while the error text stays empty.
    EXPECT_NE(read.standard.find("Dropped 4 of 12 points with NaN coordinates"), std::string::npos)
      << read.standard;
    ASSERT_EQ(read.output->GetNumberOfPoints(), 8);
    EXPECT_EQ(read.output->GetNumberOfVerts(), 8);
    // The kept points keep their own values: the third one is grid point 3.
    double p[3];
    // Without 1, 5, 6 and 11 the kept grid points are 0, 2, 3, 4, 7, 8, 9, 10. Output index 2 is
    // therefore grid point 3 with intensity 103, and index 7 is grid point 10 with 110.
    read.output->GetPoint(2, p);
    EXPECT_EQ(p[0], 3);
    EXPECT_EQ(read.output->GetPointData()->GetScalars()->GetTuple1(2), 103);
    EXPECT_EQ(read.output->GetPointData()->GetScalars()->GetTuple1(7), 110);
  }
}

TEST(PCD, HandWrittenFilesWithFieldsInAnyOrderAndUnusedFields)
{
  fixtures::TempFolder folder;
  // Colour first, an unused histogram of three elements, padding, mixed sizes and types.
  const std::vector<FieldLayout> fields = { { "rgba", 4, 'U' }, { "normal_z", 8, 'F' },
    { "z", 2, 'I' }, { "histogram", 4, 'F', 3 }, { "y", 8, 'F' }, { "normal_x", 4, 'F' },
    { "_", 1, 'U' }, { "label", 2, 'U' }, { "x", 4, 'F' }, { "normal_y", 4, 'F' } };
  // A row has twelve values for ten fields because the histogram takes three. In the first row z
  // is -3, y is 0.25, the label is 7 and x is 1.5.
  const std::vector<std::vector<double>> rows = {
    { double(0xff102030u), 0, -3, 9, 9, 9, 0.25, 1, 0, 7, 1.5, 0 },
    { double(0x00fffe01u), 1, 32000, 8, 8, 8, -0.125, 0, 0, 65535, -2, 0 },
  };
  for (const std::string& form : kForms)
  {
    SCOPED_TRACE(form);
    const ReadResult read = readPcd(folder.write("hand.pcd", pcdFile(fields, rows, form)));
    ASSERT_EQ(read.errors, "");
    vtkPolyData* output = read.output;
    ASSERT_EQ(output->GetNumberOfPoints(), 2);
    EXPECT_EQ(output->GetPoints()->GetDataType(), VTK_DOUBLE); // z and y are not 4-byte floats
    double p[3];
    output->GetPoint(0, p);
    EXPECT_EQ(p[0], 1.5);
    EXPECT_EQ(p[1], 0.25);
    EXPECT_EQ(p[2], -3);
    output->GetPoint(1, p);
    EXPECT_EQ(p[0], -2);
    EXPECT_EQ(p[1], -0.125);
    EXPECT_EQ(p[2], 32000);
    vtkDataArray* normals = output->GetPointData()->GetNormals();
    ASSERT_NE(normals, nullptr);
    EXPECT_EQ(normals->GetComponent(0, 0), 1);
    EXPECT_EQ(normals->GetComponent(0, 2), 0);
    EXPECT_EQ(normals->GetComponent(1, 2), 1);
    auto* colors = vtkUnsignedCharArray::SafeDownCast(output->GetPointData()->GetScalars());
    ASSERT_NE(colors, nullptr);
    ASSERT_EQ(colors->GetNumberOfComponents(), 3);
    // The top byte of 0xff102030 is left out and the rest splits into red 0x10, green 0x20 and
    // blue 0x30. With three components per point, values 3 and 5 are the red and blue of the
    // second point.
    EXPECT_EQ(colors->GetValue(0), 0x10);
    EXPECT_EQ(colors->GetValue(1), 0x20);
    EXPECT_EQ(colors->GetValue(2), 0x30);
    EXPECT_EQ(colors->GetValue(3), 0xff);
    EXPECT_EQ(colors->GetValue(5), 0x01);
    // The single-element field is kept beside the colours; the histogram and padding are not.
    vtkDataArray* label = output->GetPointData()->GetArray("label");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->GetTuple1(0), 7);
    // 65535 fills the 2-byte unsigned field; read as signed it would come back as -1.
    EXPECT_EQ(label->GetTuple1(1), 65535);
    EXPECT_EQ(output->GetPointData()->GetArray("histogram"), nullptr);
    EXPECT_EQ(output->GetPointData()->GetArray("_"), nullptr);
    // The three arrays are the normals, the colours and the label.
    EXPECT_EQ(output->GetPointData()->GetNumberOfArrays(), 3);
  }
  // A field named like the normals array does not replace it.
  const ReadResult named = readPcd(folder.write("named.pcd",
    pcdFile({ { "x", 4, 'F' }, { "y", 4, 'F' }, { "z", 4, 'F' }, { "normal_x", 4, 'F' },
              { "normal_y", 4, 'F' }, { "normal_z", 4, 'F' }, { "Normals", 4, 'F' } },
      { { 1, 2, 3, 0, 0, 1, 5 } }, "ascii")));
  ASSERT_EQ(named.errors, "");
  ASSERT_EQ(named.output->GetPointData()->GetNormals()->GetNumberOfComponents(), 3);
  EXPECT_EQ(named.output->GetPointData()->GetArray("Normals_field")->GetTuple1(0), 5);

  // Colours packed in a float, the usual form of point-cloud libraries.
  for (const std::string& form : kForms)
  {
    const ReadResult read = readPcd(folder.write("float.pcd",
      pcdFile({ { "x", 4, 'F' }, { "y", 4, 'F' }, { "z", 4, 'F' }, { "rgb", 4, 'F' } },
        { { 1, 2, 3, double(0x00a0b0c0u) } }, form)));
    ASSERT_EQ(read.errors, "") << form;
    vtkDataArray* colors = read.output->GetPointData()->GetScalars();
    ASSERT_NE(colors, nullptr) << form;
    EXPECT_EQ(colors->GetComponent(0, 0), 0xa0) << form;
    EXPECT_EQ(colors->GetComponent(0, 2), 0xc0) << form;
  }
}

TEST(PCD, HostileFilesGiveTheirReasonAndNoOutput)
{
  fixtures::TempFolder folder;
  const std::vector<FieldLayout> xyz = { { "x", 4, 'F' }, { "y", 4, 'F' }, { "z", 4, 'F' } };
  const std::string binary = pcdFile(xyz, { { 1, 2, 3 }, { 4, 5, 6 } }, "binary");
  const std::string compressed =
    pcdFile(xyz, { { 1, 2, 3 }, { 4, 5, 6 }, { 7, 8, 9 } }, "binary_compressed");
  const std::string header = "VERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\n";
  // The 23 is the length of the search text including its line break, so dataStart is the offset
  // of the first size byte.
  const std::size_t dataStart = compressed.find("DATA binary_compressed\n") + 23;
  // The compressed file with its sizes (compressed, uncompressed) replaced.
  const auto withSizes = [&](std::uint32_t packed, std::uint32_t raw, const std::string& header2)
  {
    std::string file = header2 + compressed.substr(dataStart);
    std::memcpy(&file[header2.size()], &packed, 4);
    std::memcpy(&file[header2.size() + 4], &raw, 4);
    return file;
  };
  const std::string compressedHeader = compressed.substr(0, dataStart);
  std::string garbled = compressed;
  // Starts 8 bytes in to keep both sizes valid, so the failure comes from decompression. In LZF a
  // control byte 0xe0 begins a long back reference, here 225 bytes back, when nothing has been
  // output yet.
  for (std::size_t i = dataStart + 8; i < garbled.size(); ++i)
  {
    garbled[i] = static_cast<char>(0xe0); // back references before the start
  }
  // One bad file: a name for the failure message, the complete contents, and a part of the error
  // text that must appear.
  struct Case
  {
    std::string name;
    std::string contents;
    std::string reason;
  };
  // Each file is meant to fail for one reason. Three floats make 12 bytes a point, so two points
  // need 24 and the cut file has 23. In the ratio case 100000 points x 12 bytes match the stated
  // 1200000, which leaves the 10-byte block as the only contradiction. The huge width and height
  // multiply to 1.6e19, beyond a signed 64-bit integer.
  const std::vector<Case> cases = {
    { "empty", "", "not a PCD file" },
    { "other file", "solid cube\nfacet normal 0 0 1\n", "not a PCD file" },
    { "no DATA", header + "WIDTH 1\nPOINTS 1\n", "the header has no DATA line" },
    { "no FIELDS", "VERSION 0.7\nSIZE 4\nTYPE F\nPOINTS 1\nDATA ascii\n1\n",
      "the header has no FIELDS" },
    { "old version", "VERSION 0.5\nFIELDS x y z\nDATA ascii\n",
      "PCD version 0.5 is not supported" },
    { "fewer sizes", "FIELDS x y z\nSIZE 4 4\nTYPE F F F\nPOINTS 1\nDATA ascii\n1 2 3\n",
      "FIELDS names 3 fields but SIZE gives 2 sizes" },
    { "more types", "FIELDS x y z\nSIZE 4 4 4\nTYPE F F F F\nPOINTS 1\nDATA ascii\n1 2 3\n",
      "but TYPE gives 4 types" },
    { "fewer counts",
      "FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1\nPOINTS 1\nDATA ascii\n1 2 3\n",
      "but COUNT gives 2 counts" },
    { "unknown type", "FIELDS x y z\nSIZE 4 4 4\nTYPE F Q F\nPOINTS 1\nDATA ascii\n1 2 3\n",
      "the field y has the unknown TYPE Q" },
    { "odd size", "FIELDS x y z\nSIZE 4 3 4\nTYPE F F F\nPOINTS 1\nDATA ascii\n1 2 3\n",
      "the field y has SIZE 3" },
    { "half float", "FIELDS x y z\nSIZE 4 2 4\nTYPE F F F\nPOINTS 1\nDATA ascii\n1 2 3\n",
      "the field y is a float of SIZE 2" },
    { "two COUNT lines", header + "COUNT 1 0 1\nPOINTS 1\nDATA ascii\n1 2 3\n",
      "the header has two COUNT lines" },
    { "count of zero",
      "FIELDS x y z w\nSIZE 4 4 4 4\nTYPE F F F F\nCOUNT 1 1 1 0\nPOINTS 1\nDATA ascii\n1 2 3\n",
      "the field w has COUNT 0" },
    { "no z", "FIELDS x y\nSIZE 4 4\nTYPE F F\nPOINTS 1\nDATA ascii\n1 2\n",
      "the file has no z field" },
    { "twice x", "FIELDS x y z x\nSIZE 4 4 4 4\nTYPE F F F F\nPOINTS 1\nDATA ascii\n1 2 3 4\n",
      "the field x appears twice" },
    { "unknown data", header + "POINTS 1\nDATA packed\n", "DATA packed is unknown" },
    { "width x height", header + "WIDTH 3\nHEIGHT 2\nPOINTS 5\nDATA ascii\n",
      "WIDTH 3 x HEIGHT 2 is 6, but POINTS is 5" },
    { "negative width", header + "WIDTH -3\nPOINTS 1\nDATA ascii\n1 2 3\n",
      "WIDTH -3 is not a count" },
    { "no count", header + "DATA ascii\n1 2 3\n", "neither POINTS nor WIDTH" },
    { "huge width", header + "WIDTH 4000000000\nHEIGHT 4000000000\nDATA binary\n", "is too large" },
    { "huge binary count", header + "POINTS 100000000000\nDATA binary\nabcdefghijkl",
      "100000000000 points of 12 bytes need 1200000000000 bytes of data, but the file holds 12" },
    { "huge ascii count", header + "POINTS 100000000000\nDATA ascii\n1 2 3\n",
      "cannot fit in the 6 bytes of data" },
    { "no line end after DATA", header + "POINTS 1\nDATA binary",
      "1 points of 12 bytes need 12 bytes of data, but the file holds 0" },
    { "truncated binary", binary.substr(0, binary.size() - 1),
      "2 points of 12 bytes need 24 bytes of data, but the file holds 23" },
    { "truncated ascii", header + "POINTS 2\nDATA ascii\n1 2 3\n\n\n\n\n\n",
      "the file ends after 1 of 2 points" },
    { "short line", header + "POINTS 2\nDATA ascii\n1 2 3\n4 5\n6 7 8\n",
      "data line 2 holds 2 numbers; a point has 3" },
    { "not a number", header + "POINTS 1\nDATA ascii\n1 two 3\n",
      "\"two\" is not a number of the field y" },
    { "infinite", header + "POINTS 1\nDATA ascii\n1 inf 3\n",
      "point 0 has an infinite coordinate" },
    { "all NaN", header + "POINTS 2\nDATA ascii\nnan 0 0\n0 nan 0\n",
      "all 2 points have NaN coordinates" },
    { "compressed without sizes", compressedHeader + "abc", "the compressed data has no sizes" },
    { "uncompressed size lies", withSizes(20, 40, compressedHeader),
      "the compressed data holds 40 bytes, but 3 points of 12 bytes need 36" },
    { "compressed size lies", withSizes(5000, 36, compressedHeader),
      "the compressed block of 5000 bytes is longer than" },
    { "compression ratio",
      withSizes(10, 1200000, header + "POINTS 100000\nDATA binary_compressed\n"),
      "a compressed block of 10 bytes cannot hold 1200000 bytes" },
    { "damaged compressed data", garbled, "the compressed data is damaged" },
    { "colour of 8 bytes",
      "FIELDS x y z rgb\nSIZE 4 4 4 8\nTYPE F F F F\nPOINTS 1\nDATA ascii\n1 2 3 4\n",
      "the colour field rgb has SIZE 8" },
  };
  // Non-fatal checks let the remaining cases run after one fails, and the case name tells which it
  // was.
  for (const Case& test : cases)
  {
    const ReadResult read = readPcd(folder.write("hostile.pcd", test.contents));
    EXPECT_EQ(read.output->GetNumberOfPoints(), 0) << test.name;
    EXPECT_NE(read.errors.find("Read error ("), std::string::npos) << test.name;
    EXPECT_NE(read.errors.find(test.reason), std::string::npos) << test.name << ": " << read.errors;
  }
}

TEST(PCD, WriterRefusesAnEmptyCloudAndKeepsTheOldFile)
{
  fixtures::TempFolder folder;
  const std::string path = folder.write("old.pcd", "old contents");
  vtkKelvoraOutputWindow::Install();
  kelvora::ScopedOutputCapture console;
  vtkNew<vtkPCDWriter> writer;
  vtkNew<vtkPolyData> empty;
  writer->SetInputData(empty);
  writer->SetFileName(path.c_str());
  // Write must return 0 before it touches the target, otherwise the old contents checked next
  // would be gone.
  EXPECT_EQ(writer->Write(), 0);
  EXPECT_EQ(fixtures::readFile(path), "old contents");
  writer->SetInputData(fixtures::pointCloud(3));
  // The same writer now has a valid cloud, but the folder "missing" was never created, so opening
  // the file is what fails.
  writer->SetFileName(folder.file("missing/cloud.pcd").c_str());
  EXPECT_EQ(writer->Write(), 0);
  EXPECT_FALSE(writer->GetFailureReason().empty());
}

TEST(PCD, FuzzCorpusReadsOrFailsCleanly)
{
  int replayed = 0;
  // The macro must expand to a string literal, because it is joined to the subfolder name at
  // compile time. The iterator throws if the folder does not exist.
  for (const auto& entry : std::filesystem::directory_iterator(KELVORA_FUZZ_CORPUS "/PCDReader"))
  {
    // Every input either fails with a message and no output, or gives finite points each in a
    // vertex cell.
    const ReadResult read = readPcd(entry.path().string());
    vtkPolyData* output = read.output;
    ++replayed;
    if (output->GetNumberOfPoints() == 0)
    {
      // A result without points passes either with no error text or with the reader's own "Read
      // error" message; any other error text fails.
      EXPECT_TRUE(read.errors.empty() || read.errors.find("Read error") != std::string::npos)
        << entry.path();
      continue;
    }
    EXPECT_EQ(read.errors, "") << entry.path();
    EXPECT_EQ(output->GetNumberOfVerts(), output->GetNumberOfPoints()) << entry.path();
    for (vtkIdType i = 0; i < output->GetNumberOfPoints(); ++i)
    {
      double p[3];
      output->GetPoint(i, p);
      EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))
        << entry.path();
    }
  }
  // An empty folder would skip the loop and let the test pass without having read anything.
  EXPECT_GT(replayed, 0);
}
} // namespace
