// Kelvora: a fast binary copy of poly data and image data, for handing data between processes.
#include "DataObjectSerialization.h"

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkFieldData.h>
#include <vtkImageData.h>
#include <vtkMultiBlockDataSet.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace kelvora
{
namespace
{
// Turns poly data, image data and multi-block sets into a flat run of bytes and back. A one-byte
// kind leads, then come the geometry and the point, cell and field arrays; a multi-block set
// instead holds a count and, per block, a presence byte and a nested object. Writer and Reader
// mirror each other, so a change to the order or width of a value on one side needs the same
// change on the other. Both keep a sticky ok flag: after the first failed transfer later calls
// move no bytes. Values travel exactly as the host lays them out in memory.
enum class Kind : std::uint8_t
{
  PolyData = 1,
  ImageData = 2,
  MultiBlock = 3 ///< a list of blocks, each poly data, image data or empty
};

// The largest array we accept when reading back, as a sanity bound on corrupt lengths.
constexpr std::uint64_t kMaximumArrayBytes = std::uint64_t(1) << 40;
// Names above 1,048,576 bytes are refused before the string is allocated, so a corrupt length
// fails early.
constexpr std::uint64_t kMaximumNameBytes = std::uint64_t(1) << 20;
// Checked before SetNumberOfBlocks, so a corrupt count is refused before room is made for it.
constexpr std::uint32_t kMaximumBlocks = 1u << 20;

//------------------------------------------------------------------------------
class Writer
{
public:
  explicit Writer(const ByteSink& sink)
    : sink_(sink)
  {
  }
  bool ok() const { return ok_; }

  // Copies the memory of v as it is, so T must be a plain type of fixed width. The callers name
  // the type where an argument could have another width, because Reader asks for exactly that many
  // bytes.
  template <typename T>
  void value(const T& v)
  {
    put(reinterpret_cast<const char*>(&v), sizeof(T));
  }
  // The 64-bit length goes first so that the reader can check it before it allocates anything.
  void bytes(const void* data, std::uint64_t size)
  {
    value(size);
    put(static_cast<const char*>(data), static_cast<std::size_t>(size));
  }
  // A null name is written as length 0, the same as an empty one; Reader::array leaves the name
  // unset for both.
  void text(const char* s) { bytes(s ? s : "", s ? std::strlen(s) : 0); }

  // A numeric array: present flag, type, components, tuples, name, raw values.
  void array(vtkDataArray* a)
  {
    value<std::uint8_t>(a ? 1 : 0);
    if (!a)
    {
      return;
    }
    value<std::int32_t>(a->GetDataType());
    value<std::int32_t>(a->GetNumberOfComponents());
    value<std::int64_t>(a->GetNumberOfTuples());
    text(a->GetName());
    // Three float points without a name give 9 values of 4 bytes, so 36 bytes of values. With the
    // flag (1), type (4), components (4), tuples (8) and the two lengths (8 each) the array takes
    // 69 bytes.
    const std::uint64_t size = static_cast<std::uint64_t>(a->GetNumberOfValues()) *
      static_cast<std::uint64_t>(a->GetDataTypeSize());
    bytes(size ? a->GetVoidPointer(0) : nullptr, size);
  }

  void cells(vtkCellArray* c)
  {
    // A missing cell array is written as two absent arrays, which keeps the four cell groups of a
    // poly data at fixed places in the stream.
    array(c ? c->GetOffsetsArray() : nullptr);
    array(c ? c->GetConnectivityArray() : nullptr);
  }

  // Every numeric array of the field data, with its attribute role (scalars, normals, ...) or -1.
  void fields(vtkFieldData* data)
  {
    auto* attributes = vtkDataSetAttributes::SafeDownCast(data);
    std::uint32_t count = 0;
    for (int i = 0; i < data->GetNumberOfArrays(); ++i)
    {
      // GetArray(i) gives null for an array that is not numeric, such as a string array. Those are
      // left out of the count here and skipped by the same test below, so the count matches what
      // follows.
      count += data->GetArray(i) ? 1 : 0;
    }
    value(count);
    for (int i = 0; i < data->GetNumberOfArrays(); ++i)
    {
      if (vtkDataArray* a = data->GetArray(i))
      {
        value<std::int32_t>(attributes ? attributes->IsArrayAnAttribute(i) : -1);
        array(a);
      }
    }
  }

private:
  void put(const char* data, std::size_t size)
  {
    if (ok_ && size > 0)
    {
      ok_ = sink_(data, size);
    }
  }

  // A reference, not a copy: the sink must outlive the Writer. Nested blocks get a Writer of their
  // own on the same sink, which works because no bytes are held back here.
  const ByteSink& sink_;
  bool ok_ = true;
};

//------------------------------------------------------------------------------
class Reader
{
public:
  explicit Reader(const ByteSource& source)
    : source_(source)
  {
  }
  bool ok() const { return ok_; }

  template <typename T>
  T value()
  {
    // Starts as zero, so a failed read gives 0 rather than an undefined value; the callers rely on
    // this when they test a flag or a count.
    T v{};
    read(reinterpret_cast<char*>(&v), sizeof(T));
    return v;
  }

  std::string text()
  {
    const auto size = value<std::uint64_t>();
    if (!ok_ || size > kMaximumNameBytes)
    {
      ok_ = false;
      return {};
    }
    std::string s(static_cast<std::size_t>(size), '\0');
    read(s.data(), s.size());
    return s;
  }

  vtkSmartPointer<vtkDataArray> array()
  {
    // Null means either an absent array or a failed read; ok() tells the two apart.
    if (value<std::uint8_t>() == 0 || !ok_)
    {
      return nullptr;
    }
    const auto type = value<std::int32_t>();
    const auto components = value<std::int32_t>();
    const auto tuples = value<std::int64_t>();
    const std::string name = text();
    const auto size = value<std::uint64_t>();
    vtkSmartPointer<vtkDataArray> a;
    if (ok_ && components > 0 && tuples >= 0 && size <= kMaximumArrayBytes)
    {
      a.TakeReference(vtkDataArray::CreateDataArray(type));
    }
    if (!a)
    {
      ok_ = false;
      return nullptr;
    }
    // The size follows from the shape and is stored as well. Both must agree before the read: 3
    // tuples of 3 floats must come with 36 bytes, otherwise the read would leave the array part
    // filled or run past its end.
    const std::uint64_t expected = static_cast<std::uint64_t>(tuples) *
      static_cast<std::uint64_t>(components) * static_cast<std::uint64_t>(a->GetDataTypeSize());
    if (expected != size)
    {
      ok_ = false;
      return nullptr;
    }
    a->SetNumberOfComponents(components);
    a->SetNumberOfTuples(tuples);
    if (size)
    {
      read(static_cast<char*>(a->GetVoidPointer(0)), static_cast<std::size_t>(size));
    }
    if (!name.empty())
    {
      a->SetName(name.c_str());
    }
    return ok_ ? a : nullptr;
  }

  vtkSmartPointer<vtkCellArray> cells()
  {
    vtkSmartPointer<vtkDataArray> offsets = array();
    vtkSmartPointer<vtkDataArray> connectivity = array();
    auto c = vtkSmartPointer<vtkCellArray>::New();
    // SetData refuses offsets and connectivity of unsuitable types or layout, which counts as
    // corrupt input. Two absent arrays leave the new cell array empty.
    if (offsets && connectivity && !c->SetData(offsets, connectivity))
    {
      ok_ = false;
    }
    return c;
  }

  void fields(vtkFieldData* data)
  {
    auto* attributes = vtkDataSetAttributes::SafeDownCast(data);
    const auto count = value<std::uint32_t>();
    for (std::uint32_t i = 0; ok_ && i < count; ++i)
    {
      const auto role = value<std::int32_t>();
      vtkSmartPointer<vtkDataArray> a = array();
      if (!a)
      {
        return;
      }
      // The returned index is used instead of i, because AddArray replaces an array of the same
      // name in place and the two can then differ.
      const int index = data->AddArray(a);
      // A plain field data object has no attributes, and -1 marks an array without a role.
      if (attributes && role >= 0 && role < vtkDataSetAttributes::NUM_ATTRIBUTES)
      {
        attributes->SetActiveAttribute(index, role);
      }
    }
  }

private:
  void read(char* out, std::size_t size)
  {
    if (ok_ && size > 0)
    {
      ok_ = source_(out, size);
    }
  }

  const ByteSource& source_;
  bool ok_ = true;
};
} // namespace

//------------------------------------------------------------------------------
bool serializeDataObject(vtkDataObject* data, const ByteSink& sink)
{
  Writer writer(sink);
  if (auto* blocks = vtkMultiBlockDataSet::SafeDownCast(data))
  {
    writer.value(Kind::MultiBlock);
    writer.value<std::uint32_t>(blocks->GetNumberOfBlocks());
    for (unsigned int i = 0; writer.ok() && i < blocks->GetNumberOfBlocks(); ++i)
    {
      vtkDataObject* block = blocks->GetBlock(i);
      writer.value<std::uint8_t>(block ? 1 : 0);
      // The nested call writes its own kind byte, so blocks may be multi-block sets themselves.
      // When it returns false, bytes of earlier blocks have already gone to the sink.
      if (block && !serializeDataObject(block, sink))
      {
        return false;
      }
    }
    return writer.ok();
  }
  if (auto* polyData = vtkPolyData::SafeDownCast(data))
  {
    writer.value(Kind::PolyData);
    writer.array(polyData->GetPoints() ? polyData->GetPoints()->GetData() : nullptr);
    writer.cells(polyData->GetVerts());
    writer.cells(polyData->GetLines());
    writer.cells(polyData->GetPolys());
    writer.cells(polyData->GetStrips());
  }
  else if (auto* image = vtkImageData::SafeDownCast(data))
  {
    writer.value(Kind::ImageData);
    for (int i = 0; i < 3; ++i)
    {
      // Dimension, origin and spacing alternate axis by axis; the reader takes them in the same
      // order.
      writer.value<std::int32_t>(image->GetDimensions()[i]);
      writer.value<double>(image->GetOrigin()[i]);
      writer.value<double>(image->GetSpacing()[i]);
    }
  }
  else
  {
    return false;
  }
  auto* dataSet = vtkDataSet::SafeDownCast(data);
  writer.fields(dataSet->GetPointData());
  writer.fields(dataSet->GetCellData());
  writer.fields(dataSet->GetFieldData());
  return writer.ok();
}

//------------------------------------------------------------------------------
vtkSmartPointer<vtkDataObject> deserializeDataObject(const char* bytes, std::size_t size)
{
  std::size_t position = 0;
  return deserializeDataObject(
    [&](char* out, std::size_t count)
    {
      // Compares with what is left instead of adding count to position, so a huge count cannot
      // wrap around. With size 10 and position 8, a request for 4 bytes finds 2 left and fails.
      if (size - position < count)
      {
        return false;
      }
      std::memcpy(out, bytes + position, count);
      position += count;
      return true;
    });
}

//------------------------------------------------------------------------------
vtkSmartPointer<vtkDataObject> deserializeDataObject(const ByteSource& source)
{
  Reader reader(source);
  vtkSmartPointer<vtkDataSet> result;
  // A source that fails at once leaves the kind at 0, which matches no enumerator and ends in the
  // null return below.
  const auto kind = reader.value<Kind>();
  if (kind == Kind::MultiBlock)
  {
    const auto count = reader.value<std::uint32_t>();
    if (!reader.ok() || count > kMaximumBlocks)
    {
      return nullptr;
    }
    auto blocks = vtkSmartPointer<vtkMultiBlockDataSet>::New();
    blocks->SetNumberOfBlocks(count);
    for (std::uint32_t i = 0; i < count; ++i)
    {
      const auto present = reader.value<std::uint8_t>();
      if (!reader.ok())
      {
        return nullptr;
      }
      if (present)
      {
        // The nested reader continues on the same source where this one stopped; neither reads
        // ahead.
        vtkSmartPointer<vtkDataObject> block = deserializeDataObject(source);
        if (!block)
        {
          return nullptr;
        }
        blocks->SetBlock(i, block);
      }
    }
    return blocks;
  }
  if (kind == Kind::PolyData)
  {
    auto polyData = vtkSmartPointer<vtkPolyData>::New();
    if (vtkSmartPointer<vtkDataArray> coordinates = reader.array())
    {
      vtkNew<vtkPoints> points;
      points->SetData(coordinates);
      polyData->SetPoints(points);
    }
    polyData->SetVerts(reader.cells());
    polyData->SetLines(reader.cells());
    polyData->SetPolys(reader.cells());
    polyData->SetStrips(reader.cells());
    result = polyData;
  }
  else if (kind == Kind::ImageData)
  {
    auto image = vtkSmartPointer<vtkImageData>::New();
    int dimensions[3];
    double origin[3], spacing[3];
    for (int i = 0; i < 3; ++i)
    {
      dimensions[i] = reader.value<std::int32_t>();
      origin[i] = reader.value<double>();
      spacing[i] = reader.value<double>();
    }
    image->SetDimensions(dimensions);
    image->SetOrigin(origin);
    image->SetSpacing(spacing);
    result = image;
  }
  else
  {
    return nullptr;
  }
  reader.fields(result->GetPointData());
  reader.fields(result->GetCellData());
  reader.fields(result->GetFieldData());
  // Failures while reading cells or arrays are not tested one by one above; the sticky flag brings
  // them together here and the half-built object is dropped.
  return reader.ok() ? result : nullptr;
}

} // namespace kelvora
