// Kelvora: reading the toolkit's XML poly-data files on every core.
#include "XMLPolyDataReader.h"

#include "PathFunctions.h"
#include "WorkerPool.h"

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkFieldData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkTypeInt64Array.h>
#include <vtkXMLDataElement.h>
#include <vtkXMLUtilities.h>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
/// The value of each base64 character, -1 for others.
const std::array<int, 256>& base64Values()
{
  // A function-local static is built once, under the language's own lock, so threads decoding at
  // the same time can share the table.
  static const std::array<int, 256> values = []
  {
    std::array<int, 256> table{};
    // The padding sign '=' also keeps -1, so the decoder has to test for it before it looks up a
    // third or fourth character.
    table.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
    {
      table[static_cast<unsigned char>(alphabet[i])] = i;
    }
    return table;
  }();
  return values;
}

/// Decodes the base64 text [first, first + 4 * groups) into `out` (3 bytes per group, less for a
/// padded last group); the number of bytes, or -1 for a character that is not base64.
long long decodeBase64(const char* first, std::size_t groups, unsigned char* out)
{
  // Four characters carry 6 bits apiece and become three bytes. "TWFu" has the values 19, 22, 5,
  // 46 and gives 77, 97, 110.
  const std::array<int, 256>& value = base64Values();
  unsigned char* start = out;
  for (std::size_t g = 0; g < groups; ++g, first += 4)
  {
    // The cast keeps the index within 0 to 255 where plain char is signed and a byte above 127
    // would be negative.
    const int a = value[static_cast<unsigned char>(first[0])];
    const int b = value[static_cast<unsigned char>(first[1])];
    if (a < 0 || b < 0)
    {
      return -1;
    }
    *out++ = static_cast<unsigned char>((a << 2) | (b >> 4));
    // Padding ends the decoding even if groups remain, so "TQ==" gives one byte. Callers therefore
    // compare the returned count with the bytes they need.
    if (first[2] == '=')
    {
      break;
    }
    const int c = value[static_cast<unsigned char>(first[2])];
    if (c < 0)
    {
      return -1;
    }
    *out++ = static_cast<unsigned char>(((b & 15) << 4) | (c >> 2));
    if (first[3] == '=')
    {
      break;
    }
    const int d = value[static_cast<unsigned char>(first[3])];
    if (d < 0)
    {
      return -1;
    }
    *out++ = static_cast<unsigned char>(((c & 3) << 6) | d);
  }
  return out - start;
}

/// The toolkit's type of an XML type name, or 0 for one this does not read.
int typeOf(const char* name)
{
  // 0 can stand for "not read" because no type in the table has that value; a null name ends there
  // too.
  static const std::pair<const char*, int> types[] = { { "Float32", VTK_FLOAT },
    { "Float64", VTK_DOUBLE }, { "Int8", VTK_TYPE_INT8 }, { "UInt8", VTK_TYPE_UINT8 },
    { "Int16", VTK_TYPE_INT16 }, { "UInt16", VTK_TYPE_UINT16 }, { "Int32", VTK_TYPE_INT32 },
    { "UInt32", VTK_TYPE_UINT32 }, { "Int64", VTK_TYPE_INT64 }, { "UInt64", VTK_TYPE_UINT64 } };
  for (const auto& [text, type] : types)
  {
    if (name && std::strcmp(name, text) == 0)
    {
      return type;
    }
  }
  return 0;
}

/// One array of the appended section, and where its bytes go.
struct Job
{
  // Shared with the output surface: inflating into this array fills the surface's data directly,
  // with no copy afterwards.
  vtkSmartPointer<vtkDataArray> array;
  std::size_t offset = 0; ///< of its encoded text after the '_' mark
};

/// One compressed block to inflate.
struct Block
{
  // Stays null while the headers are read; decode() sets it once the base64 text of all arrays has
  // been turned into bytes.
  const unsigned char* compressed = nullptr;
  std::size_t compressedSize = 0;
  unsigned char* out = nullptr;
  std::size_t size = 0;
};

// Turns the text of one file into a surface and is meant for a single run(), since the job lists
// only grow. The XML header yields sized but unfilled arrays and a list of jobs, decode() fills
// the arrays from the appended text, and assemble() checks the cells and builds them. Whatever
// falls outside the supported layout ends in null rather than a partial surface.
class Reader
{
public:
  explicit Reader(std::string text)
    : text_(std::move(text))
  {
  }

  vtkSmartPointer<vtkPolyData> run()
  {
    const std::size_t appended = text_.find("<AppendedData");
    if (appended == std::string::npos)
    {
      return nullptr;
    }
    // The first '_' after the tag marks the start of the data. The tag must be spelled exactly as
    // compared below, so another encoding, a further attribute or different spacing gives null.
    const std::size_t mark = text_.find('_', appended);
    const std::size_t tagEnd = text_.find('>', appended);
    if (mark == std::string::npos || tagEnd == std::string::npos || tagEnd > mark ||
      text_.compare(appended, tagEnd - appended + 1, "<AppendedData encoding=\"base64\">") != 0)
    {
      return nullptr;
    }
    data_ = mark + 1;
    // Cutting at the appended section leaves the root element open, so its end tag is put back.
    // The XML parser thus never has to go through the bulk of the file.
    const std::string header = text_.substr(0, appended) + "</VTKFile>";
    vtkSmartPointer<vtkXMLDataElement> file;
    // The call hands over a reference, which TakeReference adopts without counting it again.
    // `file` owns the whole element tree; the raw element pointers used below and in pendingData_
    // are valid only while it lives.
    file.TakeReference(vtkXMLUtilities::ReadElementFromString(header.c_str()));
    if (!file || !attributeIs(file, "type", "PolyData") ||
      !attributeIs(file, "byte_order", "LittleEndian") ||
      !attributeIs(file, "compressor", "vtkZLibDataCompressor"))
    {
      return nullptr;
    }
    // A header without this attribute counts as UInt32. The word size decides how every block
    // header in decode() is cut up.
    const char* headerType = file->GetAttribute("header_type");
    if (!headerType || std::strcmp(headerType, "UInt32") == 0)
    {
      wordSize_ = 4;
    }
    else if (std::strcmp(headerType, "UInt64") == 0)
    {
      wordSize_ = 8;
    }
    else
    {
      return nullptr;
    }
    vtkXMLDataElement* polyData = file->GetNumberOfNestedElements() == 1 &&
        std::strcmp(file->GetNestedElement(0)->GetName(), "PolyData") == 0
      ? file->GetNestedElement(0)
      : nullptr;
    if (!polyData)
    {
      return nullptr;
    }
    output_ = vtkSmartPointer<vtkPolyData>::New();
    // Only one piece is accepted: a second one fails the `!piece` test and falls through to the
    // last branch, which gives up.
    vtkXMLDataElement* piece = nullptr;
    for (int i = 0; i < polyData->GetNumberOfNestedElements(); ++i)
    {
      vtkXMLDataElement* element = polyData->GetNestedElement(i);
      if (std::strcmp(element->GetName(), "Piece") == 0 && !piece)
      {
        piece = element;
      }
      else if (std::strcmp(element->GetName(), "FieldData") == 0)
      {
        if (!arrays(element, output_->GetFieldData(), -1))
        {
          return nullptr;
        }
      }
      else
      {
        return nullptr;
      }
    }
    // The order matters: readPiece() sizes the arrays and queues their jobs, decode() fills them,
    // and assemble() reads the filled offsets and connectivity. The first failure skips the rest.
    return piece && readPiece(piece) && decode() && assemble() ? output_ : nullptr;
  }

private:
  static bool attributeIs(vtkXMLDataElement* element, const char* name, const char* value)
  {
    const char* actual = element->GetAttribute(name);
    return actual && std::strcmp(actual, value) == 0;
  }

  /// The whole number of attribute `name`; false when it is not one.
  static bool count(vtkXMLDataElement* element, const char* name, std::size_t& value)
  {
    const char* text = element->GetAttribute(name);
    if (!text)
    {
      return true; // the value keeps its default
    }
    const char* end = text + std::strlen(text);
    // from_chars takes no leading blank or minus sign and reports overflow, and the end test
    // refuses trailing text such as "12a".
    const auto result = std::from_chars(text, end, value);
    return result.ec == std::errc() && result.ptr == end;
  }

  /// An appended data array: its type, name, components and the place of its bytes. Tuples: the
  /// given count, or the array's own NumberOfTuples for field data (-1).
  vtkSmartPointer<vtkDataArray> array(vtkXMLDataElement* element, long long tuples)
  {
    std::size_t components = 1;
    std::size_t offset = 0;
    std::size_t ownTuples = 0;
    const int type = typeOf(element->GetAttribute("type"));
    // count() accepts an absent attribute, so the presence of "offset" is tested separately;
    // otherwise such an array would be read from offset 0. Arrays with named components are turned
    // down because nothing here carries those names over.
    if (std::strcmp(element->GetName(), "DataArray") != 0 || type == 0 ||
      !attributeIs(element, "format", "appended") || !element->GetAttribute("offset") ||
      !count(element, "offset", offset) || !count(element, "NumberOfComponents", components) ||
      components < 1 || components > (1u << 20) || element->GetAttribute("ComponentName0") ||
      !count(element, "NumberOfTuples", ownTuples))
    {
      return nullptr;
    }
    for (int i = 0; i < element->GetNumberOfNestedElements(); ++i)
    {
      // Information keys only cache ranges here; anything else is the toolkit reader's.
      if (std::strcmp(element->GetNestedElement(i)->GetName(), "InformationKey") != 0)
      {
        return nullptr;
      }
    }
    // Both negative values, -1 for field data and -2 for a connectivity, lead to the element's own
    // NumberOfTuples, or 0 without one. decode() corrects the connectivity's length later.
    const std::size_t n = tuples >= 0 ? static_cast<std::size_t>(tuples) : ownTuples;
    // Tested before anything is allocated, so memory stays in proportion to the file: a text of
    // 1000 characters allows at most 1000 tuples and 8000 values. With the component limit above,
    // the product cannot wrap in 64 bits.
    if (n > text_.size() || components * n > text_.size() * 8)
    {
      return nullptr; // more values than a file of this size can hold compressed
    }
    vtkSmartPointer<vtkDataArray> array;
    array.TakeReference(vtkDataArray::CreateDataArray(type));
    if (element->GetAttribute("Name"))
    {
      array->SetName(element->GetAttribute("Name"));
    }
    // The number of components has to be set before the tuples, since the storage is sized by
    // their product.
    array->SetNumberOfComponents(static_cast<int>(components));
    array->SetNumberOfTuples(static_cast<vtkIdType>(n));
    // The values are still undefined here; the queued job is what gets them filled in decode().
    jobs_.push_back({ array, offset });
    return array;
  }

  /// The arrays of a PointData, CellData or FieldData element, and their roles.
  bool arrays(vtkXMLDataElement* element, vtkFieldData* data, long long tuples)
  {
    // These roles are not carried over below, so an element that uses one is refused instead of
    // losing the role silently.
    for (const char* role : { "Vectors", "Tensors", "GlobalIds", "PedigreeIds", "EdgeFlags" })
    {
      if (element->GetAttribute(role))
      {
        return false;
      }
    }
    for (int i = 0; i < element->GetNumberOfNestedElements(); ++i)
    {
      vtkSmartPointer<vtkDataArray> a = array(element->GetNestedElement(i), tuples);
      if (!a || !a->GetName())
      {
        return false;
      }
      data->AddArray(a);
    }
    // Null for plain field data, which has no active arrays. A role attribute on a FieldData
    // element is therefore a failure, while its absence is fine.
    auto* attributes = vtkDataSetAttributes::SafeDownCast(data);
    const auto role = [&](const char* name, int (vtkDataSetAttributes::*set)(const char*))
    {
      const char* which = element->GetAttribute(name);
      return !which || (attributes && (attributes->*set)(which) >= 0);
    };
    // Roles refer to arrays by name, so this must follow the loop that adds them. The setters
    // return -1 for a name that is not there or an array that does not suit the role, such as
    // normals without three components.
    return role("Scalars", &vtkDataSetAttributes::SetActiveScalars) &&
      role("Normals", &vtkDataSetAttributes::SetActiveNormals) &&
      role("TCoords", &vtkDataSetAttributes::SetActiveTCoords);
  }

  // Works in two passes: the first sizes points and cells and sets PointData and CellData aside,
  // the second creates those arrays once both counts are final. Elements may thus come in any
  // order.
  bool readPiece(vtkXMLDataElement* piece)
  {
    std::size_t points = 0;
    if (!count(piece, "NumberOfPoints", points))
    {
      return false;
    }
    std::size_t cells = 0;
    bool pointsSeen = false;
    for (int i = 0; i < piece->GetNumberOfNestedElements(); ++i)
    {
      vtkXMLDataElement* element = piece->GetNestedElement(i);
      const std::string name = element->GetName();
      if (name == "Points" && !pointsSeen && element->GetNumberOfNestedElements() == 1)
      {
        vtkSmartPointer<vtkDataArray> data =
          array(element->GetNestedElement(0), static_cast<long long>(points));
        if (!data || data->GetNumberOfComponents() != 3 ||
          (data->GetDataType() != VTK_FLOAT && data->GetDataType() != VTK_DOUBLE))
        {
          return false;
        }
        vtkNew<vtkPoints> p;
        p->SetData(data);
        output_->SetPoints(p);
        pointsSeen = true;
      }
      else if (name == "Verts" || name == "Lines" || name == "Strips" || name == "Polys")
      {
        std::size_t n = 0;
        // "Polys" looks up "NumberOfPolys". An absent attribute leaves n at 0, and the offsets
        // array is then created empty.
        if (!count(piece, ("NumberOf" + name).c_str(), n) ||
          element->GetNumberOfNestedElements() != 2)
        {
          return false;
        }
        cells += n;
        CellJob job;
        job.kind = name;
        // The two arrays may come in either order. If both have the same name, the other pointer
        // stays null and the test after the loop refuses the element.
        for (int k = 0; k < 2; ++k)
        {
          vtkXMLDataElement* child = element->GetNestedElement(k);
          const char* arrayName = child->GetAttribute("Name");
          const bool offsets = arrayName && std::strcmp(arrayName, "offsets") == 0;
          if (!arrayName || (!offsets && std::strcmp(arrayName, "connectivity") != 0))
          {
            return false;
          }
          // The connectivity's length is only known from the offsets: its own bytes say it.
          vtkSmartPointer<vtkDataArray> a = array(child, offsets ? static_cast<long long>(n) : -2);
          if (!a || a->GetNumberOfComponents() != 1 || !isInteger(a->GetDataType()))
          {
            return false;
          }
          (offsets ? job.offsets : job.connectivity) = a;
        }
        if (!job.offsets || !job.connectivity)
        {
          return false;
        }
        cellJobs_.push_back(job);
      }
      else if (name == "PointData" || name == "CellData")
      {
        // The cell count is complete once every cell element is read: they come first.
        const bool pointData = name == "PointData";
        pendingData_.emplace_back(element, pointData);
      }
      else
      {
        return false;
      }
    }
    // Kept for the last check in assemble(), which compares it with the cells the surface really
    // has.
    cells_ = cells;
    for (const auto& [element, pointData] : pendingData_)
    {
      // Point and cell data are unrelated pointer types to the conditional operator, so both are
      // cast to their common base.
      vtkFieldData* data = pointData ? static_cast<vtkFieldData*>(output_->GetPointData())
                                     : static_cast<vtkFieldData*>(output_->GetCellData());
      if (!arrays(element, data, static_cast<long long>(pointData ? points : cells)))
      {
        return false;
      }
    }
    return pointsSeen;
  }

  // Enough as a test because typeOf() lets through only these two floating types and integers.
  static bool isInteger(int type) { return type != VTK_FLOAT && type != VTK_DOUBLE; }

  /// A header word of `wordSize_` bytes at `bytes`.
  std::uint64_t word(const unsigned char* bytes) const
  {
    // The bytes are copied rather than read through a cast pointer because they need not be
    // aligned for the wider type.
    if (wordSize_ == 4)
    {
      std::uint32_t value = 0;
      std::memcpy(&value, bytes, 4);
      return value;
    }
    std::uint64_t value = 0;
    std::memcpy(&value, bytes, 8);
    return value;
  }

  /// Decodes the headers, then decodes and inflates every block of every array on every core.
  bool decode()
  {
    // Each array is stored as two separate base64 runs: a header of words (block count, block
    // size, last block's size, then the compressed size of each block) and the compressed blocks
    // joined together. The headers are read one after another to check sizes and lay out the work;
    // the expensive decoding and inflating then run in parallel.
    std::vector<Block> blocks;
    compressed_.resize(jobs_.size());
    for (std::size_t j = 0; j < jobs_.size(); ++j)
    {
      Job& job = jobs_[j];
      const std::size_t start = data_ + job.offset;
      // Rounds up to whole groups: 12 bytes take 4 groups or 16 characters, 20 bytes take 7 groups
      // or 28 characters.
      const auto groupsFor = [](std::size_t bytes) { return (bytes + 2) / 3; };
      // The first three words: the number of blocks, the block size and the last block's size.
      unsigned char first[24];
      // Three words are 12 or 24 bytes, both multiples of three, so they end on a group boundary
      // and can be decoded before the header's full length is known.
      if (start + 4 * groupsFor(3 * wordSize_) > text_.size() ||
        decodeBase64(text_.data() + start, groupsFor(3 * wordSize_), first) <
          static_cast<long long>(3 * wordSize_))
      {
        return false;
      }
      const std::uint64_t count = word(first);
      const std::uint64_t blockSize = word(first + wordSize_);
      const std::uint64_t lastSize = word(first + 2 * wordSize_);
      // These limits bound the allocations that follow and keep (count - 1) * blockSize from
      // overflowing 64 bits.
      if (count > text_.size() / 4 || blockSize == 0 || blockSize > (std::uint64_t(1) << 30) ||
        lastSize > blockSize)
      {
        return false;
      }
      // Now that the count is known the header is decoded again as a whole. With 4-byte words and
      // 2 blocks it has 20 bytes, so the compressed data start 28 characters after `start`.
      const std::size_t headerBytes = static_cast<std::size_t>((3 + count) * wordSize_);
      const std::size_t headerText = 4 * groupsFor(headerBytes);
      std::vector<unsigned char> header(3 * groupsFor(headerBytes));
      if (start + headerText > text_.size() ||
        decodeBase64(text_.data() + start, groupsFor(headerBytes), header.data()) <
          static_cast<long long>(headerBytes))
      {
        return false;
      }
      std::vector<std::size_t> sizes(static_cast<std::size_t>(count));
      std::size_t total = 0;
      for (std::size_t b = 0; b < count; ++b)
      {
        sizes[b] = static_cast<std::size_t>(word(header.data() + (3 + b) * wordSize_));
        total += sizes[b];
        if (sizes[b] > text_.size())
        {
          return false;
        }
      }
      // A last size of 0 means the last block is full. Three blocks of 32768 with a last size of
      // 100 give 65636 bytes; with 0 they give 98304.
      const std::size_t uncompressed = count == 0
        ? 0
        : static_cast<std::size_t>((count - 1) * blockSize + (lastSize ? lastSize : blockSize));
      vtkDataArray* array = job.array;
      const std::size_t valueSize = static_cast<std::size_t>(array->GetDataTypeSize());
      if (array->GetNumberOfTuples() < 0 || uncompressed % valueSize != 0)
      {
        return false;
      }
      // A connectivity takes the length its bytes give; every other array must have it already.
      if (pendingLength(array))
      {
        array->SetNumberOfTuples(static_cast<vtkIdType>(uncompressed / valueSize));
      }
      // Guarantees that the blocks fill the array exactly. 100 points of three Float32 values must
      // come to 1200 bytes.
      if (static_cast<std::size_t>(array->GetNumberOfValues()) * valueSize != uncompressed)
      {
        return false;
      }
      // The blocks of an array share one base64 run, so the text length follows from their total
      // size, not from rounding each block up.
      const std::size_t dataText = 4 * groupsFor(total);
      if (start + headerText + dataText > text_.size())
      {
        return false;
      }
      // Room for whole groups, as the decoder may write three bytes for the last one; the extra
      // byte keeps the buffer from being empty when there are no blocks.
      compressed_[j].resize(3 * groupsFor(total) + 1);
      decodeJobs_.push_back({ start + headerText, groupsFor(total), j, total });
      auto* out = static_cast<unsigned char*>(array->GetVoidPointer(0));
      std::size_t at = 0;
      for (std::size_t b = 0; b < count; ++b)
      {
        // All blocks but the last have the full size, which is why block b starts at b * blockSize
        // in the array.
        const std::size_t size = b + 1 == count && lastSize ? lastSize : blockSize;
        blocks.push_back({ nullptr, sizes[b], out + b * blockSize, size });
        // Pushed together with the block, so the same index finds both lists' entries when the
        // pointers are filled in.
        blockStarts_.push_back({ j, at });
        at += sizes[b];
      }
    }
    // Decode every array's compressed bytes, then inflate every block, on every core.
    std::atomic<bool> ok{ true };
    // Tasks write to separate buffers and share only `ok`, which they can set to false but never
    // back to true.
    parallel(decodeJobs_.size(),
      [&](std::size_t k)
      {
        const DecodeJob& d = decodeJobs_[k];
        const long long n =
          decodeBase64(text_.data() + d.text, d.groups, compressed_[d.job].data());
        // Catches the decoder's -1 as well as text that padding cut short; the comparison is
        // signed for that reason.
        if (n < static_cast<long long>(d.bytes))
        {
          ok = false;
        }
      });
    // Inflating has to wait until all text is decoded, since a block's source bytes come from
    // these buffers.
    if (!ok)
    {
      return false;
    }
    for (std::size_t b = 0; b < blocks.size(); ++b)
    {
      blocks[b].compressed = compressed_[blockStarts_[b].first].data() + blockStarts_[b].second;
    }
    parallel(blocks.size(),
      [&](std::size_t b)
      {
        // zlib takes the room available in `size` and returns the bytes written. A stream that
        // ends early still reports Z_OK, so the size is compared too, or the rest of the block
        // would stay undefined.
        uLongf size = static_cast<uLongf>(blocks[b].size);
        if (::uncompress(blocks[b].out, &size, blocks[b].compressed,
              static_cast<uLong>(blocks[b].compressedSize)) != Z_OK ||
          size != blocks[b].size)
        {
          ok = false;
        }
      });
    // The compressed bytes are no longer needed, and freeing them lowers the memory in use while
    // assemble() builds its own copies.
    compressed_.clear();
    return ok;
  }

  bool pendingLength(vtkDataArray* array) const
  {
    // Compares addresses, not names: an ordinary data array that happens to be called
    // "connectivity" must still match its declared length.
    for (const CellJob& job : cellJobs_)
    {
      if (job.connectivity == array)
      {
        return true;
      }
    }
    return false;
  }

  /// Runs `work(0)` ... `work(count - 1)` on every core.
  template <typename Work>
  static void parallel(std::size_t count, const Work& work)
  {
    // Threads draw the next index from a shared counter, so one that gets quick tasks simply takes
    // more of them. Each index is handed out once.
    std::atomic<std::size_t> next{ 0 };
    // At least one, even for a count of 0, where the loop ends at its first draw. The calling
    // thread works as well, so only threads - 1 are started.
    const unsigned threads =
      std::max(1u, std::min<unsigned>(kelvora::usableCores(), static_cast<unsigned>(count)));
    const auto loop = [&]
    {
      for (std::size_t k; (k = next++) < count;)
      {
        work(k);
      }
    };
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t)
    {
      workers.emplace_back(loop);
    }
    loop();
    // All threads must finish before returning: `work` and the counter are used by reference and
    // belong to stack frames that would be gone.
    for (std::thread& worker : workers)
    {
      worker.join();
    }
  }

  /// The cells from their offsets (the end of each cell) and connectivity.
  bool assemble()
  {
    // The file lists where each cell ends, while the cell array wants a leading 0 as well: ends 3,
    // 6, 10 become 0, 3, 6, 10, and the connectivity must hold 10 ids.
    const vtkIdType points = output_->GetNumberOfPoints();
    for (const CellJob& job : cellJobs_)
    {
      const vtkIdType n = job.offsets->GetNumberOfTuples();
      const vtkIdType size = job.connectivity->GetNumberOfTuples();
      if (n == 0 && size == 0)
      {
        continue; // the empty cell array the surface has anyway
      }
      // Named as the toolkit's reader names them.
      vtkNew<vtkTypeInt64Array> offsets;
      offsets->SetName("offsets");
      offsets->SetNumberOfValues(n + 1);
      offsets->SetValue(0, 0);
      for (vtkIdType i = 0; i < n; ++i)
      {
        // GetComponent() gives a double for any integer type, so one loop serves all of them. The
        // range is tested before the cast; ends may repeat but not go back or pass the
        // connectivity.
        const double end = job.offsets->GetComponent(i, 0);
        if (end < static_cast<double>(offsets->GetValue(i)) || end > static_cast<double>(size))
        {
          return false;
        }
        offsets->SetValue(i + 1, static_cast<vtkTypeInt64>(end));
      }
      // Ids left over after the last cell are refused, and so is a connectivity without any cells.
      if (offsets->GetValue(n) != size)
      {
        return false;
      }
      vtkNew<vtkTypeInt64Array> connectivity;
      connectivity->SetName("connectivity");
      connectivity->SetNumberOfValues(size);
      for (vtkIdType i = 0; i < size; ++i)
      {
        const double id = job.connectivity->GetComponent(i, 0);
        // An id outside 0 to points - 1 would make later users of the surface read past the point
        // array.
        if (id < 0 || id >= static_cast<double>(points))
        {
          return false;
        }
        connectivity->SetValue(i, static_cast<vtkTypeInt64>(id));
      }
      vtkNew<vtkCellArray> cells;
      cells->SetData(offsets, connectivity);
      if (job.kind == "Verts")
      {
        output_->SetVerts(cells);
      }
      else if (job.kind == "Lines")
      {
        output_->SetLines(cells);
      }
      else if (job.kind == "Strips")
      {
        output_->SetStrips(cells);
      }
      else
      {
        output_->SetPolys(cells);
      }
    }
    // Each setter replaces the earlier cells of its kind, so two non-empty elements of the same
    // kind are noticed here. The match also matters because cell data were sized with the declared
    // count.
    return static_cast<std::size_t>(output_->GetNumberOfCells()) == cells_;
  }

  struct CellJob
  {
    std::string kind;
    vtkSmartPointer<vtkDataArray> offsets;
    vtkSmartPointer<vtkDataArray> connectivity;
  };

  struct DecodeJob
  {
    std::size_t text = 0;   ///< where the compressed bytes' text starts
    std::size_t groups = 0; ///< of four characters
    // Index into compressed_, the buffer that receives the decoded bytes.
    std::size_t job = 0;
    std::size_t bytes = 0; ///< compressed bytes expected
  };

  // Constant because the jobs hold positions in it, and several threads read it at once.
  const std::string text_;
  std::size_t data_ = 0; ///< the first character after the '_' mark
  std::size_t wordSize_ = 4;
  std::size_t cells_ = 0;
  vtkSmartPointer<vtkPolyData> output_;
  std::vector<Job> jobs_;
  std::vector<CellJob> cellJobs_;
  // The flag is true for PointData and false for CellData.
  std::vector<std::pair<vtkXMLDataElement*, bool>> pendingData_;
  std::vector<DecodeJob> decodeJobs_;
  // One buffer per entry of jobs_, in the same order.
  std::vector<std::vector<unsigned char>> compressed_;
  // For each block, the index of its buffer in compressed_ and the byte where it starts there.
  std::vector<std::pair<std::size_t, std::size_t>> blockStarts_;
};

} // namespace

//------------------------------------------------------------------------------
vtkSmartPointer<vtkPolyData> ReadCommonXMLPolyData(const std::string& path)
{
  try
  {
    std::string text;
    if (!kelvora::readWholeFile(path, text))
    {
      return nullptr;
    }
    // Moved rather than copied, so a large file is held in memory only once.
    Reader reader(std::move(text));
    return reader.run();
  }
  catch (const std::exception&)
  {
    // Out of memory, say: the toolkit's reader then says what it can.
    return nullptr;
  }
}
