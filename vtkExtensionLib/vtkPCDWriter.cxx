// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtkPCDWriter.h"

#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkFieldData.h>
#include <vtkFloatArray.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkUnsignedCharArray.h>

#include <lzf.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

// Turns the points, point normals and point scalars of poly data into a PCD header followed by
// ascii, binary or LZF-compressed data. WriteText() first builds one list of Column records; that
// list then drives both the header and the data, so the declared order and sizes match what
// putText() or putBinary() emit. The base class calls WriteText() with an open file once it has
// checked that the input has points, and closes the file afterwards. When WriteText() returns
// false the base takes the reason from errno, so errno must survive until the return.
vtkStandardNewMacro(vtkPCDWriter);

namespace
{
// One field of the file: where its values come from and how they are stored.
struct Column
{
  std::string name;
  int size = 4;    // 4 or 8
  char type = 'F'; // 'F' or 'U' (colours)
  // Borrowed from the input, which must outlive the column: values are read from it only while the
  // data is written.
  vtkDataArray* array = nullptr;
  // Index within the array's tuple, 1 for normal_y. Colour columns leave it at 0, as packedColor()
  // reads three bytes by itself.
  int component = 0;
};

// Only VTK_FLOAT arrays get 4-byte columns. Other types, integers included, are read as double and
// take 8 bytes.
bool isFloat(vtkDataArray* array)
{
  return array->GetDataType() == VTK_FLOAT;
}

// The field name of a scalar array: its own name when that is one word the other fields do not
// take.
std::string scalarFieldName(vtkDataArray* scalars)
{
  const std::string name = scalars->GetName() ? scalars->GetName() : "";
  bool word = !name.empty();
  for (char c : name)
  {
    // The cast matters: std::isgraph is undefined for negative values, which a plain char outside
    // ASCII can have.
    word = word && std::isgraph(static_cast<unsigned char>(c));
  }
  for (const char* taken :
    { "x", "y", "z", "normal_x", "normal_y", "normal_z", "rgb", "rgba", "_" })
  {
    // Reserved names are refused even when the cloud has no such field, so that a scalar array
    // called "rgb" is not read back as packed colours.
    word = word && name != taken;
  }
  return word ? name : "scalars";
}

bool isColors(vtkDataArray* scalars)
{
  // One-component unsigned char scalars fail this test and are written as an ordinary 8-byte float
  // field instead.
  return vtkUnsignedCharArray::SafeDownCast(scalars) &&
    (scalars->GetNumberOfComponents() == 3 || scalars->GetNumberOfComponents() == 4);
}

// The packed colour of a point: 0x00RRGGBB.
std::uint32_t packedColor(vtkDataArray* colors, vtkIdType i)
{
  auto* bytes = vtkUnsignedCharArray::SafeDownCast(colors);
  const int components = bytes->GetNumberOfComponents();
  const unsigned char* rgb = bytes->GetPointer(i * components);
  // Bytes 255, 128, 0 give 0x00FF8000, which is 16744448 in an ascii file. A fourth component only
  // widens the stride between points.
  return (std::uint32_t{ rgb[0] } << 16) | (std::uint32_t{ rgb[1] } << 8) | rgb[2];
}

// The bytes of a point's value in a column.
void putBinary(const Column& column, vtkIdType i, unsigned char* out)
{
  if (column.type == 'U')
  {
    const std::uint32_t bits = packedColor(column.array, i);
    // Copied with memcpy because out may be unaligned: after three 4-byte coordinates, an 8-byte
    // normal starts at offset 12. The bytes are in the machine's own order.
    std::memcpy(out, &bits, sizeof(bits));
    return;
  }
  const double value = column.array->GetComponent(i, column.component);
  if (column.size == 4)
  {
    const auto single = static_cast<float>(value);
    std::memcpy(out, &single, sizeof(single));
  }
  else
  {
    std::memcpy(out, &value, sizeof(value));
  }
}

// The shortest text of a point's value in a column that reads back as the same value.
bool putText(const Column& column, vtkIdType i, std::string& line)
{
  char text[64];
  std::to_chars_result written;
  if (column.type == 'U')
  {
    written = std::to_chars(std::begin(text), std::end(text), packedColor(column.array, i));
  }
  else if (column.size == 4)
  {
    // Narrowing first picks the float overload: a float 0.1 becomes "0.1", while the same value as
    // a double would need "0.10000000149011612".
    written = std::to_chars(std::begin(text), std::end(text),
      static_cast<float>(column.array->GetComponent(i, column.component)));
  }
  else
  {
    written = std::to_chars(
      std::begin(text), std::end(text), column.array->GetComponent(i, column.component));
  }
  if (written.ec != std::errc())
  {
    return false;
  }
  line.append(text, written.ptr);
  return true;
}

bool writeAll(std::FILE* file, const void* data, std::size_t size)
{
  // A short write counts as a failure. Success only means that the stream took the bytes; some may
  // stay buffered until the base class closes the file.
  return size == 0 || std::fwrite(data, 1, size, file) == size;
}
} // namespace

//------------------------------------------------------------------------------
void vtkPCDWriter::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "DataForm: "
     << (this->DataForm == Ascii       ? "ascii"
            : this->DataForm == Binary ? "binary"
                                       : "binary_compressed")
     << "\n";
}

//------------------------------------------------------------------------------
bool vtkPCDWriter::WriteText(std::FILE* file, vtkPolyData* input)
{
  std::vector<Column> columns;
  vtkDataArray* points = input->GetPoints()->GetData();
  const int pointSize = isFloat(points) ? 4 : 8;
  for (int axis = 0; axis < 3; ++axis)
  {
    columns.push_back(
      { std::string(1, static_cast<char>('x' + axis)), pointSize, 'F', points, axis });
  }
  const vtkIdType n = input->GetNumberOfPoints();
  vtkDataArray* normals = input->GetPointData()->GetNormals();
  // Arrays with fewer tuples than points are left out, since the data loops read a tuple for every
  // point without checking again.
  if (normals && normals->GetNumberOfComponents() == 3 && normals->GetNumberOfTuples() >= n)
  {
    const int size = isFloat(normals) ? 4 : 8;
    for (int axis = 0; axis < 3; ++axis)
    {
      columns.push_back(
        { std::string("normal_") + static_cast<char>('x' + axis), size, 'F', normals, axis });
    }
  }
  vtkDataArray* scalars = input->GetPointData()->GetScalars();
  if (scalars && scalars->GetNumberOfTuples() >= n)
  {
    if (isColors(scalars))
    {
      columns.push_back({ "rgb", 4, 'U', scalars, 0 });
    }
    else if (scalars->GetNumberOfComponents() == 1)
    {
      columns.push_back({ scalarFieldName(scalars), isFloat(scalars) ? 4 : 8, 'F', scalars, 0 });
    }
  }

  // Identity pose: no translation, then the quaternion w x y z = 1 0 0 0.
  double viewpoint[7] = { 0, 0, 0, 1, 0, 0, 0 };
  vtkDataArray* given = input->GetFieldData()->GetArray("Viewpoint");
  if (given && given->GetNumberOfComponents() == 7 && given->GetNumberOfTuples() == 1)
  {
    given->GetTuple(0, viewpoint);
  }

  std::string header = "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\nFIELDS";
  std::string sizes = "SIZE", types = "TYPE", counts = "COUNT";
  std::size_t recordSize = 0;
  // One pass fills all four header lines, so their entries stay aligned. Float points with colours
  // give "x y z rgb", "4 4 4 4", "F F F U" and a recordSize of 16.
  for (const Column& column : columns)
  {
    header += " " + column.name;
    sizes += " " + std::to_string(column.size);
    types += std::string(" ") + column.type;
    counts += " 1";
    recordSize += static_cast<std::size_t>(column.size);
  }
  const std::string count = std::to_string(static_cast<long long>(n));
  header += "\n" + sizes + "\n" + types + "\n" + counts + "\nWIDTH " + count + "\nHEIGHT 1\n";
  header += "VIEWPOINT";
  for (double value : viewpoint)
  {
    // The shortest form of a double takes at most 24 characters, so this conversion cannot run out
    // of room.
    char text[64];
    const auto written = std::to_chars(std::begin(text), std::end(text), value);
    header += " " + std::string(text, written.ptr);
  }
  header += "\nPOINTS " + count + "\nDATA " +
    (this->DataForm == Ascii       ? "ascii"
        : this->DataForm == Binary ? "binary"
                                   : "binary_compressed") +
    "\n";
  if (!writeAll(file, header.data(), header.size()))
  {
    return false;
  }

  if (this->DataForm == Ascii)
  {
    std::string line;
    for (vtkIdType i = 0; i < n; ++i)
    {
      line.clear();
      for (std::size_t c = 0; c < columns.size(); ++c)
      {
        if (c > 0)
        {
          line += ' ';
        }
        if (!putText(columns[c], i, line))
        {
          return false;
        }
      }
      line += '\n';
      if (!writeAll(file, line.data(), line.size()))
      {
        return false;
      }
    }
    return true;
  }

  if (this->DataForm == Binary)
  {
    // A few thousand points at a time.
    constexpr vtkIdType kChunk = 4096;
    // With 16-byte records this is 64 KiB, whatever the size of the cloud.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(kChunk) * recordSize);
    for (vtkIdType first = 0; first < n; first += kChunk)
    {
      const vtkIdType last = std::min(n, first + kChunk);
      unsigned char* out = buffer.data();
      for (vtkIdType i = first; i < last; ++i)
      {
        for (const Column& column : columns)
        {
          putBinary(column, i, out);
          out += column.size;
        }
      }
      // Only the filled part is written: 5000 points make one chunk of 4096 and one of 904.
      if (!writeAll(file, buffer.data(), static_cast<std::size_t>(out - buffer.data())))
      {
        return false;
      }
    }
    return true;
  }

  // binary_compressed: each field for all points, then one LZF block with both sizes before it.
  const auto total = static_cast<unsigned long long>(n) * recordSize;
  // With 16-byte records the largest cloud that passes has 268435455 points; one more makes
  // 4294967296 bytes. The check must come before the narrowing to 32 bits below.
  if (total > std::numeric_limits<std::uint32_t>::max())
  {
    errno = EFBIG; // the sizes of the block are 32-bit numbers
    return false;
  }
  std::vector<unsigned char> fields(static_cast<std::size_t>(total));
  unsigned char* out = fields.data();
  // The loops are nested the other way round from the binary form: two points give x0 x1 y0 y1 z0
  // z1.
  for (const Column& column : columns)
  {
    for (vtkIdType i = 0; i < n; ++i)
    {
      putBinary(column, i, out);
      out += column.size;
    }
  }
  const auto uncompressed = static_cast<std::uint32_t>(total);
  // LZF never grows data by more than a few percent.
  std::vector<unsigned char> compressed(std::min<std::size_t>(
    fields.size() + fields.size() / 16 + 64, std::numeric_limits<unsigned int>::max()));
  const std::uint32_t compressedSize = lzf_compress(
    fields.data(), uncompressed, compressed.data(), static_cast<unsigned int>(compressed.size()));
  if (compressedSize == 0)
  {
    // A result of 0 means that LZF could not fit its output into the buffer. It does not report
    // through errno, so a reason is set here for the base class.
    errno = ENOMEM;
    return false;
  }
  // The compressed size comes first, as the format demands. The chain stops at the first failed
  // write, which leaves that write's errno in place.
  return writeAll(file, &compressedSize, 4) && writeAll(file, &uncompressed, 4) &&
    writeAll(file, compressed.data(), compressedSize);
}
