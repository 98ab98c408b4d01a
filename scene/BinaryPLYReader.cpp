// Kelvora: reading the common binary PLY files at the speed of the disk.
#include "BinaryPLYReader.h"

#include "PathFunctions.h"

#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkTypeInt64Array.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

namespace
{
/// The size of a PLY scalar type this reads, 0 for others.
std::size_t typeSize(const std::string& type)
{
  // The 16-bit types (short, ushort) are not listed, so they give 0 like an unknown name, and the
  // caller then rejects the file. Both the old names (uchar) and the sized ones (uint8) occur in
  // PLY headers.
  if (type == "uchar" || type == "uint8" || type == "char" || type == "int8")
  {
    return 1;
  }
  if (type == "int" || type == "int32" || type == "uint" || type == "uint32" || type == "float" ||
    type == "float32")
  {
    return 4;
  }
  if (type == "double" || type == "float64")
  {
    return 8;
  }
  return 0;
}

bool isFloating(const std::string& type)
{
  return type == "float" || type == "float32" || type == "double" || type == "float64";
}

// Signedness decides how a value with its top bit set is widened: the byte 200 is 200 as `uchar`
// but -56 as `char`. Floating types give false here, and at() does not ask for them.
bool isSignedType(const std::string& type)
{
  return type == "char" || type == "int8" || type == "int" || type == "int32";
}

/// A PLY scalar type as read: its size and kind.
struct ValueType
{
  std::size_t size = 0;
  bool floating = false;
  bool isSigned = false;

  explicit ValueType(const std::string& name = std::string())
    : size(typeSize(name))
    , floating(isFloating(name))
    , isSigned(isSignedType(name))
  {
  }

  /// The value at `bytes` (little-endian, as this machine), as a double.
  double at(const unsigned char* bytes) const
  {
    if (size == 1)
    {
      return isSigned ? static_cast<double>(static_cast<std::int8_t>(bytes[0]))
                      : static_cast<double>(bytes[0]);
    }
    if (size == 4 && floating)
    {
      float value = 0;
      std::memcpy(&value, bytes, 4);
      return value;
    }
    if (size == 4)
    {
      // The same four bytes serve both kinds: FF FF FF FF is -1 when signed and 4294967295 when
      // unsigned. A double holds either exactly.
      std::int32_t value = 0;
      std::memcpy(&value, bytes, 4);
      return isSigned ? static_cast<double>(value)
                      : static_cast<double>(static_cast<std::uint32_t>(value));
    }
    // Whatever is left is read as an eight-byte double, so a type of size 0 must not get here; the
    // header checks reject those.
    double value = 0;
    std::memcpy(&value, bytes, 8);
    return value;
  }
};
} // namespace

//------------------------------------------------------------------------------
vtkSmartPointer<vtkPolyData> ReadCommonBinaryPLY(const std::string& path)
{
  try
  {
    std::string bytes;
    if (!kelvora::readWholeFile(path, bytes))
    {
      return nullptr;
    }
    const std::size_t headerEnd = bytes.find("end_header\n");
    // rfind with position 0 only tests the start of the file. A match there also puts `headerEnd`
    // at 4 or later, so the substr below cannot underflow. Headers with CR LF line ends fail this
    // test and go back as null.
    if (bytes.rfind("ply\n", 0) != 0 || headerEnd == std::string::npos)
    {
      return nullptr;
    }
    // The header: the vertex element with its coordinates (and normals), then the faces.
    std::istringstream header(bytes.substr(4, headerEnd - 4));
    std::string line;
    std::vector<ValueType> vertexTypes;
    std::vector<std::string> vertexNames;
    std::string countName;
    std::string indexName;
    // -1 means that no vertex element has been seen, which must differ from a file with 0
    // vertices. Faces may be missing altogether, giving a plain set of points, so they start at 0.
    long long vertices = -1;
    long long faces = 0;
    std::string element;
    bool format = false;
    while (std::getline(header, line))
    {
      std::istringstream words(line);
      std::string keyword;
      words >> keyword;
      if (keyword == "comment" || keyword == "obj_info" || keyword.empty())
      {
        continue;
      }
      if (keyword == "format")
      {
        std::string kind, version;
        words >> kind >> version;
        if (kind != "binary_little_endian" || version != "1.0")
        {
          return nullptr;
        }
        format = true;
      }
      else if (keyword == "element")
      {
        long long count = -1;
        words >> element >> count;
        // The vertex element may come once and must come before the faces, because the data is
        // read in that order below. Other elements would put unknown bytes in between.
        if (!words || count < 0 || (element == "vertex" && vertices >= 0) ||
          (element != "vertex" && element != "face") || (element == "face" && vertices < 0))
        {
          return nullptr;
        }
        (element == "vertex" ? vertices : faces) = count;
      }
      else if (keyword == "property" && element == "vertex")
      {
        std::string type, name;
        words >> type >> name;
        if (!words || typeSize(type) == 0 || type == "list")
        {
          return nullptr;
        }
        vertexTypes.emplace_back(type);
        vertexNames.push_back(name);
      }
      else if (keyword == "property" && element == "face" && countName.empty())
      {
        std::string list, name;
        words >> list >> countName >> indexName >> name;
        // The face loop relies on these widths: it steps one byte for the count and four for each
        // index. As `countName` is filled now, a second face property falls to the final else and
        // is refused.
        if (!words || list != "list" || typeSize(countName) != 1 || typeSize(indexName) != 4 ||
          isFloating(indexName) || (name != "vertex_indices" && name != "vertex_index"))
        {
          return nullptr;
        }
      }
      else
      {
        return nullptr;
      }
    }
    const std::vector<std::string> withoutNormals = { "x", "y", "z" };
    const std::vector<std::string> withNormals = { "x", "y", "z", "nx", "ny", "nz" };
    const bool normals = vertexNames == withNormals;
    // Names must match in number and order, so `vertexTypes` holds three or six entries from here
    // on, and the stride below is at least 12.
    if (!format || vertices < 0 || (!normals && vertexNames != withoutNormals) ||
      (faces > 0 && countName.empty()))
    {
      return nullptr;
    }
    std::size_t stride = 0;
    for (const ValueType& type : vertexTypes)
    {
      if (!type.floating)
      {
        return nullptr;
      }
      stride += type.size;
    }
    const std::size_t start = headerEnd + std::strlen("end_header\n");
    const auto n = static_cast<std::size_t>(vertices);
    // Dividing keeps a huge count from overflowing, which `n * stride` could do. With 100 bytes of
    // data and a stride of 12, at most 8 vertices pass.
    if (n > (bytes.size() - start) / stride)
    {
      return nullptr;
    }
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data()) + start;
    vtkNew<vtkFloatArray> coordinates;
    coordinates->SetNumberOfComponents(3);
    coordinates->SetNumberOfTuples(static_cast<vtkIdType>(n));
    vtkNew<vtkFloatArray> normalValues;
    normalValues->SetName("Normals");
    normalValues->SetNumberOfComponents(3);
    normalValues->SetNumberOfTuples(normals ? static_cast<vtkIdType>(n) : 0);
    float* xyz = coordinates->GetPointer(0);
    float* nxyz = normals ? normalValues->GetPointer(0) : nullptr;
    for (std::size_t i = 0; i < n; ++i, data += stride)
    {
      const unsigned char* at = data;
      for (std::size_t k = 0; k < vertexTypes.size(); ++k)
      {
        // Doubles are narrowed to float here. The first three values go to the position and the
        // rest to the normal: for i = 2 and k = 4 the target is nxyz[7], the y of the third
        // normal.
        const auto value = static_cast<float>(vertexTypes[k].at(at));
        (k < 3 ? xyz[3 * i + k] : nxyz[3 * i + k - 3]) = value;
        at += vertexTypes[k].size;
      }
    }
    // The faces: a count, then that many indices, each.
    const unsigned char* end = reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size();
    vtkNew<vtkTypeInt64Array> offsets;
    vtkNew<vtkTypeInt64Array> connectivity;
    // One offset more than there are faces, so that face f spans offsets f to f + 1: a triangle
    // followed by a quad gives 0, 3, 7.
    offsets->SetNumberOfValues(static_cast<vtkIdType>(faces) + 1);
    offsets->SetValue(0, 0);
    std::vector<vtkTypeInt64> ids;
    const ValueType countType(countName);
    const ValueType indexType(indexName);
    for (long long f = 0; f < faces; ++f)
    {
      if (data + 1 > end)
      {
        return nullptr;
      }
      const auto size = static_cast<std::size_t>(countType.at(data));
      ++data;
      if (static_cast<std::size_t>(end - data) < 4 * size)
      {
        return nullptr;
      }
      for (std::size_t k = 0; k < size; ++k, data += 4)
      {
        // Both 32-bit kinds fit a double exactly, so one comparison catches negative signed
        // indices and those past the last vertex.
        const double id = indexType.at(data);
        if (id < 0 || id >= static_cast<double>(n))
        {
          return nullptr;
        }
        ids.push_back(static_cast<vtkTypeInt64>(id));
      }
      offsets->SetValue(static_cast<vtkIdType>(f) + 1, static_cast<vtkTypeInt64>(ids.size()));
    }
    if (data != end)
    {
      return nullptr; // more bytes than the header names: something this does not know
    }
    connectivity->SetNumberOfValues(static_cast<vtkIdType>(ids.size()));
    std::copy(ids.begin(), ids.end(), connectivity->GetPointer(0));

    auto polyData = vtkSmartPointer<vtkPolyData>::New();
    vtkNew<vtkPoints> points;
    points->SetData(coordinates);
    polyData->SetPoints(points);
    if (faces > 0)
    {
      vtkNew<vtkCellArray> polys;
      polys->SetData(offsets, connectivity);
      polyData->SetPolys(polys);
    }
    if (normals)
    {
      polyData->GetPointData()->SetNormals(normalValues);
    }
    return polyData;
  }
  catch (const std::exception&)
  {
    return nullptr;
  }
}
