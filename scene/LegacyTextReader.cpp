// Kelvora: reading legacy toolkit text files of poly data on every core.
#include "LegacyTextReader.h"

#include "LegacyNumberText.h"
#include "WorkerPool.h"

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDoubleArray.h>
#include <vtkFieldData.h>
#include <vtkFloatArray.h>
#include <vtkIdTypeArray.h>
#include <vtkIntArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkTypeInt64Array.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <thread>
#include <vector>

namespace
{
/// Tokens of one piece of a number block that one thread parses.
constexpr std::size_t kPieceTokens = 1 << 15;

// The six white-space characters of the "C" locale, compared directly so that the result does not
// depend on the locale set.
bool isSpace(char c)
{
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f';
}

/// A new array for a type name of the legacy files, as the toolkit's reader makes it; null for a
/// type this does not read.
vtkSmartPointer<vtkDataArray> newArray(const std::string& type)
{
  if (type == "float")
  {
    return vtkSmartPointer<vtkFloatArray>::New();
  }
  if (type == "double")
  {
    return vtkSmartPointer<vtkDoubleArray>::New();
  }
  if (type == "int")
  {
    return vtkSmartPointer<vtkIntArray>::New();
  }
  if (type == "unsigned_char")
  {
    return vtkSmartPointer<vtkUnsignedCharArray>::New();
  }
  if (type == "vtktypeint64")
  {
    return vtkSmartPointer<vtkTypeInt64Array>::New();
  }
  if (type == "vtkIdType")
  {
    return vtkSmartPointer<vtkIdTypeArray>::New();
  }
  // Callers treat null as a reason to refuse the whole file.
  return nullptr;
}

class Parser
{
public:
  explicit Parser(std::string text)
    : text_(std::move(text))
  {
  }

  // Reads the header, then lets keyword() consume one block after another. Any refusal gives null
  // and the partly filled `output_` is not handed out, so a caller gets a complete data set or
  // nothing.
  vtkSmartPointer<vtkPolyData> run()
  {
    std::string line;
    if (!nextLine(line) || line.rfind("# vtk DataFile Version ", 0) != 0)
    {
      return nullptr;
    }
    // The fixed prefix tested above is 23 characters long, so the number starts at offset 23. Text
    // that is no number gives 0, which selects the older cell layout in cells().
    version_ = std::atof(line.c_str() + 23);
    std::string title;
    // The reads must stay in this order, as each nextLine() moves on: a title with any content,
    // then ASCII, then the data set line. Trimming and splitting let lines with a carriage return
    // pass.
    if (!nextLine(title) || !nextLine(line) || trimmed(line) != "ASCII" || !nextLine(line) ||
      words(line) != std::vector<std::string>{ "DATASET", "POLYDATA" })
    {
      return nullptr;
    }
    output_ = vtkSmartPointer<vtkPolyData>::New();
    while (nextLine(line))
    {
      const std::vector<std::string> w = words(line);
      if (w.empty())
      {
        continue;
      }
      if (!keyword(w))
      {
        return nullptr;
      }
    }
    if (!output_->GetPoints())
    {
      return nullptr;
    }
    return output_;
  }

private:
  bool keyword(const std::vector<std::string>& w)
  {
    const std::string& key = w[0];
    // Points are accepted once and before everything that depends on them: cells() checks ids
    // against their number, and POINT_DATA compares its count with it.
    if (key == "POINTS" && w.size() == 3 && !output_->GetPoints() && cellsSeen_ == 0 &&
      !attributes_)
    {
      vtkSmartPointer<vtkDataArray> data = newArray(w[2]);
      std::size_t n = 0;
      // newArray() would also make integer arrays, but coordinates are taken only as float or
      // double.
      if (!data || (w[2] != "float" && w[2] != "double") || !count(w[1], n))
      {
        return false;
      }
      // Has to come before numbers(), which multiplies the tuple count by the array's component
      // count.
      data->SetNumberOfComponents(3);
      if (!numbers(data, n))
      {
        return false;
      }
      vtkNew<vtkPoints> points;
      points->SetData(data);
      output_->SetPoints(points);
      return true;
    }
    if ((key == "VERTICES" || key == "LINES" || key == "POLYGONS" || key == "TRIANGLE_STRIPS") &&
      w.size() == 3 && output_->GetPoints() && !attributes_)
    {
      return cells(key, w[1], w[2]);
    }
    if ((key == "POINT_DATA" || key == "CELL_DATA") && w.size() == 2 && output_->GetPoints())
    {
      std::size_t n = 0;
      const bool points = key == "POINT_DATA";
      const auto expected = static_cast<std::size_t>(
        points ? output_->GetNumberOfPoints() : output_->GetNumberOfCells());
      // The count must match what was read so far. It cannot go stale afterwards, because POINTS
      // and cell blocks are refused once `attributes_` is set.
      if (!count(w[1], n) || n != expected)
      {
        return false;
      }
      attributes_ = points ? static_cast<vtkDataSetAttributes*>(output_->GetPointData())
                           : static_cast<vtkDataSetAttributes*>(output_->GetCellData());
      tuples_ = n;
      return true;
    }
    if (key == "SCALARS" && (w.size() == 3 || w.size() == 4) && attributes_)
    {
      std::size_t components = 1;
      std::string table;
      // The table line stands between the header and the values, so it must be consumed before
      // attribute() runs. Only the default table is accepted; a named one refuses the file.
      if ((w.size() == 4 && (!count(w[3], components) || components < 1 || components > 4)) ||
        !nextLine(table) || words(table) != std::vector<std::string>{ "LOOKUP_TABLE", "default" })
      {
        return false;
      }
      vtkSmartPointer<vtkDataArray> array = attribute(w[1], w[2], components);
      // Each section may have one set of scalars; a second one refuses the file instead of
      // displacing the first. Normals and texture coordinates follow the same rule.
      if (!array || attributes_->GetScalars())
      {
        return false;
      }
      attributes_->SetScalars(array);
      return true;
    }
    if (key == "NORMALS" && w.size() == 3 && attributes_)
    {
      vtkSmartPointer<vtkDataArray> array = attribute(w[1], w[2], 3);
      if (!array || attributes_->GetNormals())
      {
        return false;
      }
      attributes_->SetNormals(array);
      return true;
    }
    if (key == "TEXTURE_COORDINATES" && w.size() == 4 && attributes_)
    {
      std::size_t components = 0;
      if (!count(w[2], components) || components < 1 || components > 3)
      {
        return false;
      }
      vtkSmartPointer<vtkDataArray> array = attribute(w[1], w[3], components);
      if (!array || attributes_->GetTCoords())
      {
        return false;
      }
      attributes_->SetTCoords(array);
      return true;
    }
    if (key == "FIELD" && w.size() == 3)
    {
      return field(w[2]);
    }
    // `lastArray_` is set by numbers() and cleared after cell and field blocks, so a METADATA line
    // directly after a cell block is refused. Field arrays take theirs inside field().
    if (key == "METADATA" && w.size() == 1 && lastArray_)
    {
      return metadata();
    }
    return false;
  }

  /// An attribute array of the current point or cell data.
  vtkSmartPointer<vtkDataArray> attribute(
    const std::string& name, const std::string& type, std::size_t components)
  {
    vtkSmartPointer<vtkDataArray> array = newArray(type);
    if (!array)
    {
      return nullptr;
    }
    array->SetName(DecodedLegacyName(name).c_str());
    array->SetNumberOfComponents(static_cast<int>(components));
    // The length comes from the latest POINT_DATA or CELL_DATA line, as attribute headers carry no
    // tuple count of their own.
    if (!numbers(array, tuples_))
    {
      return nullptr;
    }
    return array;
  }

  /// A field block: of the data set before any point or cell data, else of those.
  bool field(const std::string& arraysText)
  {
    std::size_t arrays = 0;
    if (!count(arraysText, arrays))
    {
      return false;
    }
    vtkFieldData* data =
      attributes_ ? static_cast<vtkFieldData*>(attributes_) : output_->GetFieldData();
    for (std::size_t k = 0; k < arrays; ++k)
    {
      std::string line;
      if (!nextLine(line))
      {
        return false;
      }
      const std::vector<std::string> w = words(line);
      std::size_t components = 0;
      std::size_t tuples = 0;
      vtkSmartPointer<vtkDataArray> array = w.size() == 4 ? newArray(w[3]) : nullptr;
      // The null test comes first because a header without exactly four words leaves `array` null,
      // and w[1] and w[2] may then not exist. Arrays of point or cell data need the section's
      // length; those of the data set itself may have any.
      if (!array || !count(w[1], components) || components < 1 || !count(w[2], tuples) ||
        (attributes_ && tuples != tuples_))
      {
        return false;
      }
      array->SetName(DecodedLegacyName(w[0]).c_str());
      array->SetNumberOfComponents(static_cast<int>(components));
      if (!numbers(array, tuples))
      {
        return false;
      }
      data->AddArray(array);
      // A metadata block may follow each array.
      const std::size_t mark = position_;
      std::string next;
      if (nextLine(next) && trimmed(next) == "METADATA")
      {
        if (!metadata())
        {
          return false;
        }
      }
      else
      {
        // The line belongs to the next array or keyword, so it is handed back unread.
        position_ = mark;
      }
    }
    lastArray_ = false;
    return true;
  }

  /// Skips a metadata block up to its empty last line. Component names are kept by the toolkit's
  /// reader only, so a block with them is refused.
  bool metadata()
  {
    std::string line;
    while (nextLine(line))
    {
      // Trimming makes a line that holds only a carriage return count as the empty last line.
      const std::string content = trimmed(line);
      if (content.empty())
      {
        return true;
      }
      if (content.rfind("COMPONENT_NAMES", 0) == 0)
      {
        return false;
      }
    }
    return true;
  }

  // The two header numbers differ by version. Two triangles are "POLYGONS 3 6" from version 5 on,
  // with offsets 0 3 6 and six ids, but "POLYGONS 2 8" before it, where each triangle is stored as
  // a 3 and its three ids. Both end up as offsets and connectivity.
  bool cells(const std::string& key, const std::string& first, const std::string& second)
  {
    std::size_t a = 0;
    std::size_t b = 0;
    if (!count(first, a) || !count(second, b))
    {
      return false;
    }
    const auto points = static_cast<vtkIdType>(output_->GetNumberOfPoints());
    vtkNew<vtkTypeInt64Array> offsets;
    vtkNew<vtkTypeInt64Array> connectivity;
    if (version_ >= 5.0)
    {
      std::string line;
      // Even a block without cells has one offset in this layout, and the checks below read the
      // first and the last one, so a count of 0 is refused.
      if (a < 1 || !nextLine(line) ||
        words(line) != std::vector<std::string>{ "OFFSETS", "vtktypeint64" } ||
        !numbers(offsets, a) || !nextLine(line) ||
        words(line) != std::vector<std::string>{ "CONNECTIVITY", "vtktypeint64" } ||
        !numbers(connectivity, b))
      {
        return false;
      }
      lastArray_ = false;
      const vtkTypeInt64* o = offsets->GetPointer(0);
      // Together with the rising order tested next, this keeps each offset between 0 and `b`, so
      // no cell refers to ids beyond the connectivity array.
      if (o[0] != 0 || static_cast<std::size_t>(o[a - 1]) != b)
      {
        return false;
      }
      for (std::size_t i = 1; i < a; ++i)
      {
        if (o[i] < o[i - 1])
        {
          return false;
        }
      }
    }
    else
    {
      // Each cell: its number of points, then their ids.
      vtkNew<vtkTypeInt64Array> list;
      if (!numbers(list, b))
      {
        return false;
      }
      lastArray_ = false;
      const vtkTypeInt64* l = list->GetPointer(0);
      offsets->SetNumberOfValues(static_cast<vtkIdType>(a + 1));
      connectivity->SetNumberOfValues(static_cast<vtkIdType>(b >= a ? b - a : 0));
      std::size_t at = 0;
      vtkTypeInt64 written = 0;
      for (std::size_t cell = 0; cell < a; ++cell)
      {
        if (at >= b || l[at] < 0 || static_cast<std::size_t>(l[at]) > b - at - 1)
        {
          return false;
        }
        offsets->SetValue(static_cast<vtkIdType>(cell), written);
        const auto size = static_cast<std::size_t>(l[at++]);
        for (std::size_t k = 0; k < size; ++k)
        {
          connectivity->SetValue(written++, l[at++]);
        }
      }
      // Numbers left over mean that the cell sizes and the announced total disagree.
      if (at != b)
      {
        return false;
      }
      // The closing offset, one more than there are cells: two triangles give 0, 3 and 6.
      offsets->SetValue(static_cast<vtkIdType>(a), written);
    }
    const vtkTypeInt64* c = connectivity->GetPointer(0);
    for (vtkIdType i = 0; i < connectivity->GetNumberOfValues(); ++i)
    {
      // Valid ids run from 0 to one less than the number of points: with 4 points an id of 4
      // refuses the file. Later users index the points with these ids.
      if (c[i] < 0 || c[i] >= points)
      {
        return false;
      }
    }
    vtkNew<vtkCellArray> array;
    array->SetData(offsets, connectivity);
    if (key == "VERTICES")
    {
      output_->SetVerts(array);
    }
    else if (key == "LINES")
    {
      output_->SetLines(array);
    }
    else if (key == "POLYGONS")
    {
      output_->SetPolys(array);
    }
    else
    {
      // Only TRIANGLE_STRIPS is left here, since keyword() lets just the four cell keywords
      // through.
      output_->SetStrips(array);
    }
    ++cellsSeen_;
    return true;
  }

  /// Reads `tuples` tuples of `array`'s components from the text.
  bool numbers(vtkDataArray* array, std::size_t tuples)
  {
    const std::size_t components = static_cast<std::size_t>(array->GetNumberOfComponents());
    // A count beyond what the rest of the text can hold is a damaged file.
    const std::size_t left = text_.size() - position_;
    // Values need at least one character each and a separator between them: 5 characters hold at
    // most 3 values, and 5 / 2 + 1 is 3. Testing both factors first keeps the product small, and
    // the whole test comes before memory is allocated for a bogus count.
    if (components == 0 || tuples > left || components > left || components * tuples > left / 2 + 1)
    {
      return false;
    }
    const std::size_t values = components * tuples;
    // The array gets its full size before any thread starts, so the workers write into fixed
    // memory and nothing is resized under them.
    array->SetNumberOfTuples(static_cast<vtkIdType>(tuples));
    lastArray_ = true;
    // One pass finds where the block's tokens start, every kPieceTokens tokens; the pieces are
    // then parsed on every core.
    std::vector<std::size_t> starts;
    std::size_t p = position_;
    for (std::size_t k = 0; k < values; ++k)
    {
      while (p < text_.size() && isSpace(text_[p]))
      {
        ++p;
      }
      if (p >= text_.size())
      {
        return false;
      }
      // With 70000 values, starts are noted at tokens 0, 32768 and 65536, which makes three
      // pieces.
      if (k % kPieceTokens == 0)
      {
        starts.push_back(p);
      }
      while (p < text_.size() && !isSpace(text_[p]))
      {
        ++p;
      }
    }
    const std::size_t end = p;
    // The rest of the block's last line.
    while (p < text_.size() && text_[p] != '\n')
    {
      // Another token on the last line means the header announced too few values, so the block is
      // refused.
      if (!isSpace(text_[p]))
      {
        return false;
      }
      ++p;
    }
    position_ = p < text_.size() ? p + 1 : p;
    // Without values the line after the header has still been consumed, and the loop above
    // required it to be blank.
    if (values == 0)
    {
      return true;
    }
    const std::size_t pieces = starts.size();
    // One char per piece, not vector<bool>: that packs flags into shared bytes, and threads
    // setting neighbouring flags would race.
    std::vector<char> ok(pieces, 0);
    const auto parsePiece = [&](std::size_t piece)
    {
      const std::size_t first = piece * kPieceTokens;
      // The last piece may be shorter: with 70000 values, piece 2 covers 65536 up to 70000.
      const std::size_t last = std::min(values, first + kPieceTokens);
      ok[piece] = parseTokens(array, starts[piece], end, first, last) ? 1 : 0;
    };
    // No more threads than pieces, so a small block is parsed by the calling thread alone.
    const unsigned threads =
      std::max(1u, std::min<unsigned>(kelvora::usableCores(), static_cast<unsigned>(pieces)));
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t)
    {
      // `t` is copied because the loop goes on changing it. The rest is captured by reference and
      // stays alive until the joins below.
      workers.emplace_back(
        [&, t]
        {
          // Pieces are dealt out by stride, without a shared counter: with 4 threads and 10
          // pieces, thread 1 takes 1, 5 and 9, and the calling thread takes 0, 4 and 8.
          for (std::size_t piece = t; piece < pieces; piece += threads)
          {
            parsePiece(piece);
          }
        });
    }
    for (std::size_t piece = 0; piece < pieces; piece += threads)
    {
      parsePiece(piece);
    }
    for (std::thread& worker : workers)
    {
      // The flags may be read only after all workers are done; joining also makes their writes
      // visible here.
      worker.join();
    }
    return std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
  }

  // Runs on several threads at once. It reads the constant text and writes only the values `first`
  // up to `last`, which no other piece touches.
  bool parseTokens(
    vtkDataArray* array, std::size_t at, std::size_t end, std::size_t first, std::size_t last) const
  {
    void* data = array->GetVoidPointer(0);
    switch (array->GetDataType())
    {
      case VTK_FLOAT:
        return parseAs(static_cast<float*>(data), at, end, first, last);
      case VTK_DOUBLE:
        return parseAs(static_cast<double*>(data), at, end, first, last);
      case VTK_INT:
        return parseAs(static_cast<int*>(data), at, end, first, last);
      case VTK_UNSIGNED_CHAR:
        return parseAs(static_cast<unsigned char*>(data), at, end, first, last);
      case VTK_LONG_LONG:
        return parseAs(static_cast<vtkTypeInt64*>(data), at, end, first, last);
      // Needs its own case although vtkIdType is an integer type too: the id array reports this
      // code, not that of the underlying integer.
      case VTK_ID_TYPE:
        return parseAs(static_cast<vtkIdType*>(data), at, end, first, last);
      default:
        return false;
    }
  }

  // `at` is the text offset of token `first`, while `k` counts from the start of the whole array,
  // so each piece writes straight to its final place.
  template <typename T>
  bool parseAs(T* out, std::size_t at, std::size_t end, std::size_t first, std::size_t last) const
  {
    const char* text = text_.data();
    for (std::size_t k = first; k < last; ++k)
    {
      while (at < end && isSpace(text[at]))
      {
        ++at;
      }
      std::size_t stop = at;
      while (stop < end && !isSpace(text[stop]))
      {
        ++stop;
      }
      // If the text runs out, the token is empty and parseOne() refuses it.
      if (!parseOne(text + at, text + stop, out[k]))
      {
        return false;
      }
      at = stop;
    }
    return true;
  }

  template <typename T>
  static bool parseOne(const char* first, const char* last, T& value)
  {
    if constexpr (std::is_floating_point<T>::value)
    {
      // The writers put "nan", "-nan", "inf" and "-inf"; from_chars takes no sign before nan.
      const bool minus = first < last && *first == '-';
      // from_chars ignores the locale and accepts no leading plus sign. A value too large for the
      // type, such as 1e50 for a float, comes back as an error and refuses the file.
      const auto result = std::from_chars(first + (minus ? 1 : 0), last, value);
      // The whole token must be used up, so "12x" fails. As the first minus was skipped, "--5"
      // would otherwise pass as -5. That test comes last: for a lone "-" the conversion error ends
      // the check before the character behind it is read.
      if (result.ec != std::errc() || result.ptr != last || (minus && *(first + 1) == '-'))
      {
        return false;
      }
      // Negating also keeps the sign of zero, so "-0" gives negative zero.
      value = minus ? -value : value;
      return true;
    }
    else
    {
      // Parsed in a wide type first, so a value out of range is refused and not wrapped: 300 in an
      // unsigned char would become 44.
      long long number = 0;
      const auto result = std::from_chars(first, last, number);
      if (result.ec != std::errc() || result.ptr != last ||
        number < static_cast<long long>(std::numeric_limits<T>::lowest()) ||
        number > static_cast<long long>(std::numeric_limits<T>::max()))
      {
        return false;
      }
      value = static_cast<T>(number);
      return true;
    }
  }

  // Accepts plain digits only. An empty token, "-3", "3.5" and a number too big for the type
  // return false, so callers need no further check of the form.
  static bool count(const std::string& token, std::size_t& value)
  {
    const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
    return result.ec == std::errc() && result.ptr == token.data() + token.size();
  }

  static std::string trimmed(const std::string& text)
  {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
    {
      return std::string();
    }
    // A character to keep was found above, so the search from the end succeeds too: " ASCII\r"
    // gives "ASCII".
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  }

  // A carriage return counts as a separator, so it never sticks to the last word and the exact
  // comparisons with expected words hold.
  static std::vector<std::string> words(const std::string& line)
  {
    std::vector<std::string> result;
    std::size_t i = 0;
    while (i < line.size())
    {
      while (i < line.size() && isSpace(line[i]))
      {
        ++i;
      }
      const std::size_t start = i;
      while (i < line.size() && !isSpace(line[i]))
      {
        ++i;
      }
      if (i > start)
      {
        result.push_back(line.substr(start, i - start));
      }
    }
    return result;
  }

  bool nextLine(std::string& line) { return NextLegacyLine(text_, position_, line); }

  // Constant, so the parsing threads can share it without a lock.
  const std::string text_;
  std::size_t position_ = 0;
  double version_ = 0;
  vtkSmartPointer<vtkPolyData> output_;
  // Null before the first POINT_DATA or CELL_DATA line. It points into `output_`, which owns the
  // data.
  vtkDataSetAttributes* attributes_ = nullptr;
  std::size_t tuples_ = 0;
  int cellsSeen_ = 0;
  bool lastArray_ = false; ///< a METADATA block may follow
};

} // namespace

//------------------------------------------------------------------------------
vtkSmartPointer<vtkPolyData> ReadCommonLegacyText(const std::string& path)
{
  try
  {
    // Binary mode keeps characters unconverted, so the size found below equals the number of
    // characters read.
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
      return nullptr;
    }
    // Only these files are read whole: the first line says what the file is.
    char start[23] = {};
    file.read(start, sizeof(start));
    // A file shorter than the prefix fails on the count. The buffer has no terminating zero, hence
    // the explicit length.
    if (file.gcount() != sizeof(start) ||
      std::string(start, sizeof(start)) != "# vtk DataFile Version ")
    {
      return nullptr;
    }
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    // Also catches a failed tellg(), which returns -1 and must not become a huge string size.
    if (size <= 0)
    {
      return nullptr;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    // The prefix was already read for the test, but the parser expects the text from its first
    // line.
    file.seekg(0);
    file.read(&text[0], size);
    // Fewer bytes than the size just found, for instance because the file shrank meanwhile, refuse
    // the read; the string would otherwise end in zero characters.
    if (file.gcount() != size)
    {
      return nullptr;
    }
    // A binary file says BINARY on its third line, which the parser refuses.
    Parser parser(std::move(text));
    return parser.run();
  }
  catch (const std::exception&)
  {
    // Out of memory, say: the toolkit's reader then says what it can.
    return nullptr;
  }
}
