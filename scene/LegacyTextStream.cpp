// Kelvora: legacy toolkit text files with exact numbers, written in pieces on every core.
#include "LegacyTextStream.h"

#include "TextFunctions.h"

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkFieldData.h>
#include <vtkInformation.h>
#include <vtkInformationDoubleVectorKey.h>
#include <vtkInformationIterator.h>
#include <vtkInformationKey.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
/// Values per line, as the toolkit's writer puts them.
constexpr vtkIdType kValuesPerLine = 9;
/// Values formatted at once: a batch is cut into pieces for the threads, then written in order.
constexpr vtkIdType kBatchValues = kValuesPerLine * 32768;
/// Values of one thread's piece of a batch.
constexpr vtkIdType kPieceValues = kValuesPerLine * 2048;

/// The type names of the toolkit's legacy files for the types written here; null for others.
const char* typeName(int type)
{
  switch (type)
  {
    case VTK_FLOAT:
      return "float";
    case VTK_DOUBLE:
      return "double";
    case VTK_INT:
      return "int";
    case VTK_UNSIGNED_CHAR:
      return "unsigned_char";
    case VTK_LONG_LONG:
      return "vtktypeint64";
    case VTK_ID_TYPE:
      return "vtkIdType";
    default:
      return nullptr;
  }
}

/// The metadata the toolkit writes after an array: none, an empty information block when the
/// array's information holds only keys it does not write (the range of each component it caches,
/// say), or the one double vector it does write (the range of the tuples' lengths). False when
/// there is metadata that is written in another way (component names, other information).
bool metadataOf(vtkDataArray* array, std::string& metadata)
{
  metadata.clear();
  if (array->HasAComponentName())
  {
    return false;
  }
  vtkInformation* information = array->HasInformation() ? array->GetInformation() : nullptr;
  if (!information || information->GetNumberOfKeys() == 0)
  {
    return true;
  }
  std::string written;
  int count = 0;
  vtkNew<vtkInformationIterator> keys;
  keys->SetInformationWeak(information);
  for (keys->InitTraversal(); !keys->IsDoneWithTraversal(); keys->GoToNextItem())
  {
    vtkInformationKey* key = keys->GetCurrentKey();
    const std::string kind = key->GetClassName();
    for (const char* other : { "vtkInformationDoubleKey", "vtkInformationIdTypeKey",
           "vtkInformationIntegerKey", "vtkInformationIntegerVectorKey", "vtkInformationStringKey",
           "vtkInformationStringVectorKey", "vtkInformationUnsignedLongKey" })
    {
      if (kind == other)
      {
        return false;
      }
    }
    if (kind != "vtkInformationDoubleVectorKey")
    {
      continue;
    }
    auto* vector = static_cast<vtkInformationDoubleVectorKey*>(key);
    if (++count > 1 || !key->GetName() || !key->GetLocation())
    {
      return false;
    }
    // The toolkit writes these with the stream's default six digits.
    written = std::string("NAME ") + key->GetName() + " LOCATION " + key->GetLocation() +
      "\nDATA " + std::to_string(vector->Length(information)) + " ";
    for (int i = 0; i < vector->Length(information); ++i)
    {
      char number[32];
      std::snprintf(number, sizeof(number), "%g ", vector->Get(information, i));
      written += number;
    }
    written += "\n";
  }
  metadata = "METADATA\nINFORMATION " + std::to_string(count) + "\n" + written + "\n";
  return true;
}

/// A name as the toolkit's legacy writer writes it: control characters, spaces, characters
/// beyond ASCII, '"' and '%' become %XX.
std::string encodedName(const char* name)
{
  std::string encoded;
  for (const char* c = name; *c; ++c)
  {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte < 33 || byte > 126 || byte == '"' || byte == '%')
    {
      char hex[4];
      std::snprintf(hex, sizeof(hex), "%%%02X", byte);
      encoded += hex;
    }
    else
    {
      encoded += static_cast<char>(byte);
    }
  }
  return encoded;
}

/// An array the toolkit would write with the same text as the ones here.
bool writable(vtkDataArray* array, bool needsName)
{
  std::string metadata;
  return array && typeName(array->GetDataType()) && array->HasStandardMemoryLayout() &&
    (!needsName || array->GetName()) && metadataOf(array, metadata);
}

class TextStream
{
public:
  explicit TextStream(const std::function<bool(const char*, std::size_t)>& write)
    : write_(write)
  {
  }

  TextStream& operator<<(const std::string& text)
  {
    buffer_ += text;
    return *this;
  }

  TextStream& operator<<(vtkIdType number)
  {
    buffer_ += std::to_string(number);
    return *this;
  }

  /// The values of `array` as the toolkit writes them (floats and doubles exactly), then its
  /// metadata.
  bool values(vtkDataArray* array)
  {
    const vtkIdType count = array->GetNumberOfValues();
    const int type = array->GetDataType();
    for (vtkIdType batch = 0; batch < count; batch += kBatchValues)
    {
      const vtkIdType end = std::min(count, batch + kBatchValues);
      std::vector<std::string> pieces(
        static_cast<std::size_t>((end - batch + kPieceValues - 1) / kPieceValues));
      vtkSMPTools::For(0, static_cast<vtkIdType>(pieces.size()),
        [&](vtkIdType first, vtkIdType last)
        {
          for (vtkIdType p = first; p < last; ++p)
          {
            const vtkIdType from = batch + p * kPieceValues;
            format(array, type, from, std::min(end, from + kPieceValues), count,
              pieces[static_cast<std::size_t>(p)]);
          }
        });
      for (const std::string& piece : pieces)
      {
        buffer_ += piece;
        if (!flush(false))
        {
          return false;
        }
      }
    }
    // The toolkit ends a block with a line break, which is an empty line after a full one.
    if (count % kValuesPerLine == 0)
    {
      buffer_ += '\n';
    }
    std::string metadata;
    metadataOf(array, metadata);
    buffer_ += metadata;
    return flush(false);
  }

  /// Writes what is buffered once it is large, or always with `all`.
  bool flush(bool all)
  {
    constexpr std::size_t kFlushSize = 1 << 20;
    if (buffer_.empty() || (!all && buffer_.size() < kFlushSize))
    {
      return true;
    }
    const bool written = write_(buffer_.data(), buffer_.size());
    buffer_.clear();
    return written;
  }

private:
  static void format(
    vtkDataArray* array, int type, vtkIdType from, vtkIdType to, vtkIdType count, std::string& text)
  {
    text.reserve(static_cast<std::size_t>(to - from) * 14);
    const void* data = array->GetVoidPointer(0);
    switch (type)
    {
      case VTK_FLOAT:
        return formatExact(static_cast<const float*>(data), true, from, to, count, text);
      case VTK_DOUBLE:
        return formatExact(static_cast<const double*>(data), false, from, to, count, text);
      case VTK_INT:
        return formatIntegers(static_cast<const int*>(data), from, to, count, text);
      case VTK_UNSIGNED_CHAR:
        return formatIntegers(static_cast<const unsigned char*>(data), from, to, count, text);
      case VTK_LONG_LONG:
        return formatIntegers(static_cast<const long long*>(data), from, to, count, text);
      case VTK_ID_TYPE:
        return formatIntegers(static_cast<const vtkIdType*>(data), from, to, count, text);
      default:
        return;
    }
  }

  /// Exact numbers: separated by spaces, a line break after each ninth and after the last.
  template <typename T>
  static void formatExact(
    const T* values, bool single, vtkIdType from, vtkIdType to, vtkIdType count, std::string& text)
  {
    for (vtkIdType i = from; i < to; ++i)
    {
      kelvora::appendExactNumber(text, static_cast<double>(values[i]), single);
      text += (i + 1) % kValuesPerLine == 0 || i + 1 == count ? '\n' : ' ';
    }
  }

  /// The toolkit's own integer text: every value followed by a space, the same line breaks.
  template <typename T>
  static void formatIntegers(
    const T* values, vtkIdType from, vtkIdType to, vtkIdType count, std::string& text)
  {
    for (vtkIdType i = from; i < to; ++i)
    {
      char digits[24];
      const auto written = std::to_chars(std::begin(digits), std::end(digits), values[i]);
      text.append(digits, written.ptr);
      text += ' ';
      if ((i + 1) % kValuesPerLine == 0 || i + 1 == count)
      {
        text += '\n';
      }
    }
  }

  const std::function<bool(const char*, std::size_t)>& write_;
  std::string buffer_;
};

/// The arrays of `data` that the toolkit writes as a field block: all but the attributes.
std::vector<vtkDataArray*> plainArrays(vtkDataSetAttributes* data)
{
  std::vector<vtkDataArray*> arrays;
  for (int i = 0; i < data->GetNumberOfArrays(); ++i)
  {
    vtkDataArray* array = data->GetArray(i);
    if (array && array != data->GetScalars() && array != data->GetNormals() &&
      array != data->GetTCoords())
    {
      arrays.push_back(array);
    }
  }
  return arrays;
}

bool attributesWritable(vtkDataSetAttributes* data, vtkIdType tuples)
{
  for (const int attribute :
    { vtkDataSetAttributes::VECTORS, vtkDataSetAttributes::TENSORS, vtkDataSetAttributes::GLOBALIDS,
      vtkDataSetAttributes::PEDIGREEIDS, vtkDataSetAttributes::EDGEFLAG })
  {
    if (data->GetAbstractAttribute(attribute))
    {
      return false;
    }
  }
  // Only data arrays, each once and with a value per point or cell: a string array, say, is
  // written another way.
  for (int i = 0; i < data->GetNumberOfArrays(); ++i)
  {
    if (!data->GetArray(i) || data->GetArray(i)->GetNumberOfTuples() != tuples)
    {
      return false;
    }
  }
  if (static_cast<int>(plainArrays(data).size()) + (data->GetScalars() ? 1 : 0) +
      (data->GetNormals() ? 1 : 0) + (data->GetTCoords() ? 1 : 0) !=
    data->GetNumberOfArrays())
  {
    return false;
  }
  vtkDataArray* scalars = data->GetScalars();
  if (scalars &&
    (!writable(scalars, false) || scalars->GetNumberOfComponents() != 1 ||
      scalars->GetLookupTable() || scalars->GetDataType() == VTK_UNSIGNED_CHAR))
  {
    return false;
  }
  vtkDataArray* normals = data->GetNormals();
  if (normals &&
    (!writable(normals, false) || normals->GetNumberOfComponents() != 3 ||
      (normals->GetDataType() != VTK_FLOAT && normals->GetDataType() != VTK_DOUBLE)))
  {
    return false;
  }
  if (data->GetTCoords() && !writable(data->GetTCoords(), false))
  {
    return false;
  }
  for (vtkDataArray* array : plainArrays(data))
  {
    if (!writable(array, true))
    {
      return false;
    }
  }
  return true;
}

bool writeField(TextStream& out, const std::vector<vtkDataArray*>& arrays)
{
  if (arrays.empty())
  {
    return true;
  }
  out << "FIELD FieldData " << static_cast<vtkIdType>(arrays.size()) << "\n";
  for (vtkDataArray* array : arrays)
  {
    out << encodedName(array->GetName()) << " "
        << static_cast<vtkIdType>(array->GetNumberOfComponents()) << " "
        << array->GetNumberOfTuples() << " " << typeName(array->GetDataType()) << "\n";
    if (!out.values(array))
    {
      return false;
    }
  }
  return true;
}

bool writeAttributes(
  TextStream& out, vtkDataSetAttributes* data, const char* keyword, vtkIdType count)
{
  const std::vector<vtkDataArray*> plain = plainArrays(data);
  vtkDataArray* scalars = data->GetScalars();
  vtkDataArray* normals = data->GetNormals();
  vtkDataArray* tcoords = data->GetTCoords();
  if (count <= 0 || (!scalars && !normals && !tcoords && plain.empty()))
  {
    return true;
  }
  out << std::string(keyword) << " " << count << "\n";
  const auto nameOf = [](vtkDataArray* array, const char* fallback)
  { return encodedName(array->GetName() ? array->GetName() : fallback); };
  if (scalars)
  {
    out << "SCALARS " << nameOf(scalars, "scalars") << " " << typeName(scalars->GetDataType())
        << "\nLOOKUP_TABLE default\n";
    if (!out.values(scalars))
    {
      return false;
    }
  }
  if (normals)
  {
    out << "NORMALS " << nameOf(normals, "normals") << " " << typeName(normals->GetDataType())
        << "\n";
    if (!out.values(normals))
    {
      return false;
    }
  }
  if (tcoords)
  {
    out << "TEXTURE_COORDINATES " << nameOf(tcoords, "tcoords") << " "
        << static_cast<vtkIdType>(tcoords->GetNumberOfComponents()) << " "
        << typeName(tcoords->GetDataType()) << "\n";
    if (!out.values(tcoords))
    {
      return false;
    }
  }
  return writeField(out, plain);
}

std::vector<vtkDataArray*> datasetArrays(vtkFieldData* data)
{
  std::vector<vtkDataArray*> arrays;
  for (int i = 0; data && i < data->GetNumberOfArrays(); ++i)
  {
    arrays.push_back(data->GetArray(i));
  }
  return arrays;
}

} // namespace

//------------------------------------------------------------------------------
bool CanStreamExactLegacyText(vtkPolyData* polyData)
{
  vtkPoints* points = polyData ? polyData->GetPoints() : nullptr;
  if (!points || points->GetNumberOfPoints() == 0 ||
    (points->GetDataType() != VTK_FLOAT && points->GetDataType() != VTK_DOUBLE) ||
    !writable(points->GetData(), false))
  {
    return false;
  }
  for (vtkCellArray* cells :
    { polyData->GetVerts(), polyData->GetLines(), polyData->GetPolys(), polyData->GetStrips() })
  {
    if (cells && cells->GetNumberOfCells() > 0 &&
      (!cells->IsStorage64Bit() || !writable(cells->GetOffsetsArray(), false) ||
        !writable(cells->GetConnectivityArray(), false)))
    {
      return false;
    }
  }
  vtkFieldData* field = polyData->GetFieldData();
  for (vtkDataArray* array : datasetArrays(field))
  {
    if (!writable(array, true) || array->GetNumberOfTuples() == 0)
    {
      return false;
    }
  }
  if (field && field->GetNumberOfArrays() != static_cast<int>(datasetArrays(field).size()))
  {
    return false;
  }
  return attributesWritable(polyData->GetPointData(), polyData->GetNumberOfPoints()) &&
    attributesWritable(polyData->GetCellData(), polyData->GetNumberOfCells());
}

//------------------------------------------------------------------------------
bool StreamExactLegacyText(
  vtkPolyData* polyData, const std::function<bool(const char* data, std::size_t size)>& write)
{
  TextStream out(write);
  out << "# vtk DataFile Version 5.1\nvtk output\nASCII\nDATASET POLYDATA\n";
  if (!writeField(out, datasetArrays(polyData->GetFieldData())))
  {
    return false;
  }
  vtkPoints* points = polyData->GetPoints();
  out << "POINTS " << points->GetNumberOfPoints() << " " << typeName(points->GetDataType()) << "\n";
  if (!out.values(points->GetData()))
  {
    return false;
  }
  const std::pair<const char*, vtkCellArray*> cellArrays[] = { { "VERTICES", polyData->GetVerts() },
    { "LINES", polyData->GetLines() }, { "POLYGONS", polyData->GetPolys() },
    { "TRIANGLE_STRIPS", polyData->GetStrips() } };
  for (const auto& [keyword, cells] : cellArrays)
  {
    if (!cells || cells->GetNumberOfCells() == 0)
    {
      continue;
    }
    out << std::string(keyword) << " " << cells->GetOffsetsArray()->GetNumberOfTuples() << " "
        << cells->GetConnectivityArray()->GetNumberOfTuples() << "\nOFFSETS vtktypeint64\n";
    if (!out.values(cells->GetOffsetsArray()))
    {
      return false;
    }
    out << "CONNECTIVITY vtktypeint64\n";
    if (!out.values(cells->GetConnectivityArray()))
    {
      return false;
    }
  }
  return writeAttributes(out, polyData->GetCellData(), "CELL_DATA", polyData->GetNumberOfCells()) &&
    writeAttributes(out, polyData->GetPointData(), "POINT_DATA", polyData->GetNumberOfPoints()) &&
    out.flush(true);
}
