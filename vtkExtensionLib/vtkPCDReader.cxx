// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtkPCDReader.h"

#include "ConsoleOutput.h"
#include "PathFunctions.h"
#include "TextFunctions.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkFieldData.h>
#include <vtkFloatArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkUnsignedCharArray.h>

#include <lzf.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Turns a PCD point cloud, in text, binary or compressed form, into a vtkPolyData with one vertex
// cell per kept point. RequestData loads the whole file into a string; readHeader turns its start
// into a Header, and checkDataLength compares the claimed sizes with the bytes present. Only then
// may a CloudBuilder be made, because it reserves room for the claimed number of points. One of
// the three body readers puts a point's numbers in the builder's slots and calls addPoint, and so
// on through the cloud; fill then hands the arrays to the output. A format error leaves any of
// these steps through fail and ends in the catch block of RequestData.
vtkStandardNewMacro(vtkPCDReader);

namespace
{
// Thrown inside the reader with the reason of a read error.
struct ReadFailure
{
  std::string reason;
};

// Only call this below the try block of RequestData, which turns the reason into a VTK error.
// Being noreturn, it lets callers go on as if the tested condition held.
[[noreturn]] void fail(const std::string& reason)
{
  throw ReadFailure{ reason };
}

// What the output makes of a field.
enum class Role
{
  // The default role. A skipped field yields no output array, but its bytes and numbers still
  // count in the point layout, so that the fields after it are found at the right place.
  Skip,
  // X, Y, Z and likewise NormalX, NormalY, NormalZ must stay consecutive and in this order:
  // CloudBuilder subtracts the first of each three to get an index 0 to 2.
  X,
  Y,
  Z,
  NormalX,
  NormalY,
  NormalZ,
  Color,
  Scalar
};

struct Field
{
  std::string name;
  // Bytes of one element: 1, 2, 4 or 8 once readHeader has checked it.
  long long size = 0;
  char type = 0;
  // Elements per point; stays 1 when the header has no COUNT line.
  long long count = 1;
  Role role = Role::Skip;
  long long pointOffset = 0; // bytes before this field inside one point
};

// More elements than this in one field is no point cloud.
constexpr long long kLargestCount = 1LL << 24;
// A count beyond this cannot be a number of points in any file.
constexpr long long kLargestPoints = 1LL << 48;
// An LZF back reference of 3 bytes repeats at most 264 bytes.
constexpr long long kLargestCompressionRatio = 90;

std::vector<std::string> wordsOf(const std::string& line)
{
  // Stream extraction splits at any white space, a carriage return included, so header lines
  // ending in CR LF give the same words as those ending in LF.
  std::vector<std::string> words;
  std::istringstream stream(line);
  for (std::string word; stream >> word;)
  {
    words.push_back(word);
  }
  return words;
}

// A whole non-negative count, or a read error naming the keyword.
long long countOf(const std::string& keyword, const std::string& text)
{
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise refuse a good number.
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // A stop before the end of the text means trailing characters: "12a" stops at the "a" and is
  // refused. The upper bound also keeps later arithmetic on counts within 64 bits.
  if (text.empty() || *end != '\0' || errno == ERANGE || value < 0 || value > kLargestPoints)
  {
    fail(keyword + " " + text + " is not a count");
  }
  return value;
}

// The checked result of readHeader. CloudBuilder keeps a reference to it, so it must outlive the
// builder.
struct Header
{
  std::vector<Field> fields;
  long long points = 0;
  bool hasViewpoint = false;
  // Three numbers of translation, then a quaternion with w first; the default is the identity. It
  // reaches the output only when hasViewpoint is set.
  double viewpoint[7] = { 0, 0, 0, 1, 0, 0, 0 };
  std::string form;
  // Index of the first byte after the DATA line, at most the file size, so that file size minus
  // dataStart cannot wrap around.
  std::size_t dataStart = 0;
  long long pointSize = 0;      // bytes of one point
  long long valuesPerPoint = 0; // numbers on one "ascii" line
};

// Reads and checks the header at the start of `file`.
Header readHeader(const std::string& file)
{
  Header header;
  std::set<std::string> seen;
  std::vector<std::string> names, sizes, types, counts;
  // -1 marks a line that did not appear, which differs from a count of 0: an empty cloud is a
  // legal file.
  long long width = -1, height = -1, points = -1;
  std::size_t position = 0;
  bool dataFound = false;
  // The loop must end at the DATA line, because what follows may be binary and cannot be split
  // into lines.
  while (!dataFound && position < file.size())
  {
    std::size_t end = file.find('\n', position);
    if (end == std::string::npos)
    {
      end = file.size();
    }
    const std::string line = file.substr(position, end - position);
    // When the last line has no line end, end + 1 would lie beyond the file; the limit keeps the
    // rule for dataStart.
    position = std::min(end + 1, file.size());
    std::vector<std::string> words = wordsOf(line);
    if (words.empty() || words[0][0] == '#')
    {
      continue;
    }
    const std::string keyword = words[0];
    words.erase(words.begin());
    const bool known = keyword == "VERSION" || keyword == "FIELDS" || keyword == "SIZE" ||
      keyword == "TYPE" || keyword == "COUNT" || keyword == "WIDTH" || keyword == "HEIGHT" ||
      keyword == "VIEWPOINT" || keyword == "POINTS" || keyword == "DATA";
    if (!known)
    {
      // Unknown keywords are passed over only after a known one has been seen. A file that begins
      // with an unknown word is refused at once.
      if (seen.empty())
      {
        fail("not a PCD file: the header starts with an unknown keyword");
      }
      continue; // a keyword of a later version
    }
    if (!seen.insert(keyword).second)
    {
      fail("the header has two " + keyword + " lines");
    }
    const bool single = keyword == "VERSION" || keyword == "WIDTH" || keyword == "HEIGHT" ||
      keyword == "POINTS" || keyword == "DATA";
    // The branches below read words[0] without a test of their own and rely on this check.
    if (single && words.size() != 1)
    {
      fail(keyword + " needs one value");
    }
    if (keyword == "VERSION")
    {
      const std::string& version = words[0];
      if (version != "0.7" && version != ".7" && version != "0.6" && version != ".6")
      {
        fail("PCD version " + version.substr(0, 20) + " is not supported (0.6 and 0.7 are)");
      }
    }
    else if (keyword == "FIELDS")
    {
      names = words;
    }
    else if (keyword == "SIZE")
    {
      sizes = words;
    }
    else if (keyword == "TYPE")
    {
      types = words;
    }
    else if (keyword == "COUNT")
    {
      counts = words;
    }
    else if (keyword == "WIDTH")
    {
      width = countOf(keyword, words[0]);
    }
    else if (keyword == "HEIGHT")
    {
      height = countOf(keyword, words[0]);
    }
    else if (keyword == "POINTS")
    {
      points = countOf(keyword, words[0]);
    }
    else if (keyword == "VIEWPOINT")
    {
      if (words.size() != 7)
      {
        fail("VIEWPOINT needs 7 numbers");
      }
      for (int i = 0; i < 7; ++i)
      {
        char* numberEnd = nullptr;
        header.viewpoint[i] = std::strtod(words[i].c_str(), &numberEnd);
        // strtod accepts "nan" and "inf" as complete numbers, hence the extra test for finite
        // values.
        if (*numberEnd != '\0' || !std::isfinite(header.viewpoint[i]))
        {
          fail("VIEWPOINT " + words[i].substr(0, 20) + " is not a number");
        }
      }
      header.hasViewpoint = true;
    }
    else // DATA
    {
      header.form = words[0];
      dataFound = true;
    }
  }
  if (!dataFound)
  {
    fail(seen.empty() ? "not a PCD file" : "the header has no DATA line");
  }
  header.dataStart = position;
  if (header.form != "ascii" && header.form != "binary" && header.form != "binary_compressed")
  {
    fail("DATA " + header.form.substr(0, 20) + " is unknown (ascii, binary or binary_compressed)");
  }

  // The fields.
  if (names.empty())
  {
    fail("the header has no FIELDS");
  }
  // Since names is not empty here, a missing SIZE line is caught too, as 0 sizes; the same goes
  // for TYPE below. COUNT alone may be absent. After these checks one index i is valid in all the
  // lists.
  if (sizes.size() != names.size())
  {
    fail("FIELDS names " + std::to_string(names.size()) + " fields but SIZE gives " +
      std::to_string(sizes.size()) + " sizes");
  }
  if (types.size() != names.size())
  {
    fail("FIELDS names " + std::to_string(names.size()) + " fields but TYPE gives " +
      std::to_string(types.size()) + " types");
  }
  if (!counts.empty() && counts.size() != names.size())
  {
    fail("FIELDS names " + std::to_string(names.size()) + " fields but COUNT gives " +
      std::to_string(counts.size()) + " counts");
  }
  std::set<std::string> fieldNames;
  for (std::size_t i = 0; i < names.size(); ++i)
  {
    Field field;
    field.name = names[i];
    // "_" is the name of padding and may occur repeatedly; any other name must be unique.
    if (field.name != "_" && !fieldNames.insert(field.name).second)
    {
      fail("the field " + field.name + " appears twice");
    }
    const std::string& size = sizes[i];
    if (size != "1" && size != "2" && size != "4" && size != "8")
    {
      fail("the field " + field.name + " has SIZE " + size.substr(0, 20) + " (1, 2, 4 or 8)");
    }
    // The text is exactly one digit here, so '4' - '0' gives 4.
    field.size = size[0] - '0';
    const std::string& type = types[i];
    if (type != "I" && type != "U" && type != "F")
    {
      fail("the field " + field.name + " has the unknown TYPE " + type.substr(0, 20));
    }
    field.type = type[0];
    if (field.type == 'F' && field.size != 4 && field.size != 8)
    {
      fail("the field " + field.name + " is a float of SIZE " + size + " (4 or 8)");
    }
    if (!counts.empty())
    {
      field.count = countOf("COUNT", counts[i]);
      // With at most 2^24 elements of 8 bytes, a field adds no more than 2^27 bytes to pointSize,
      // which keeps that sum far from overflow.
      if (field.count < 1 || field.count > kLargestCount)
      {
        fail("the field " + field.name + " has COUNT " + counts[i]);
      }
    }
    // Fields with several elements (histograms, descriptors) are not used.
    if (field.name == "x" || field.name == "y" || field.name == "z" || field.name == "normal_x" ||
      field.name == "normal_y" || field.name == "normal_z" || field.name == "rgb" ||
      field.name == "rgba")
    {
      // These fields each fill a single slot of a point, so several elements are an error here,
      // whereas another field with several elements is merely skipped.
      if (field.count != 1)
      {
        fail("the field " + field.name + " has COUNT " + std::to_string(field.count) + " (1)");
      }
    }
    if (field.name == "x")
    {
      field.role = Role::X;
    }
    else if (field.name == "y")
    {
      field.role = Role::Y;
    }
    else if (field.name == "z")
    {
      field.role = Role::Z;
    }
    else if (field.name == "normal_x")
    {
      field.role = Role::NormalX;
    }
    else if (field.name == "normal_y")
    {
      field.role = Role::NormalY;
    }
    else if (field.name == "normal_z")
    {
      field.role = Role::NormalZ;
    }
    else if (field.name == "rgb" || field.name == "rgba")
    {
      // A colour is handled as 32 packed bits whatever its TYPE, so no other size can be taken.
      if (field.size != 4)
      {
        fail("the colour field " + field.name + " has SIZE " + size + " (4)");
      }
      field.role = Role::Color;
    }
    else if (field.name != "_" && field.count == 1)
    {
      // What matches no branch, that is padding or an unknown name with several elements, keeps
      // Role::Skip.
      field.role = Role::Scalar;
    }
    // The offset is taken before this field is added. For x, y, z and rgb of SIZE 4 the offsets
    // are 0, 4, 8 and 12, and pointSize ends at 16.
    field.pointOffset = header.pointSize;
    header.pointSize += field.size * field.count;
    header.valuesPerPoint += field.count;
    header.fields.push_back(field);
  }
  for (const char* axis : { "x", "y", "z" })
  {
    // Requiring all three axes also guarantees that pointSize and valuesPerPoint are at least 3,
    // so checkDataLength can divide by them.
    if (!fieldNames.count(axis))
    {
      fail(std::string("the file has no ") + axis + " field");
    }
  }
  int colors = 0;
  for (const Field& field : header.fields)
  {
    colors += field.role == Role::Color ? 1 : 0;
  }
  // CloudBuilder has one colour index, so a second colour field would silently replace the first.
  if (colors > 1)
  {
    fail("the file has both rgb and rgba fields");
  }

  // The number of points.
  if (width >= 0 && height < 0)
  {
    // A WIDTH alone describes a single row of points.
    height = 1;
  }
  if (height >= 0 && width < 0)
  {
    fail("HEIGHT is given without WIDTH");
  }
  // Comparing by division keeps the products below from overflowing; height > 0 is tested first to
  // avoid dividing by zero.
  if (width >= 0 && height > 0 && width > kLargestPoints / height)
  {
    fail(
      "WIDTH " + std::to_string(width) + " x HEIGHT " + std::to_string(height) + " is too large");
  }
  if (points < 0 && width < 0)
  {
    fail("the header has neither POINTS nor WIDTH");
  }
  // The counts must agree when both are given: WIDTH 640 and HEIGHT 480 need POINTS 307200.
  if (points >= 0 && width >= 0 && points != width * height)
  {
    fail("WIDTH " + std::to_string(width) + " x HEIGHT " + std::to_string(height) + " is " +
      std::to_string(width * height) + ", but POINTS is " + std::to_string(points));
  }
  header.points = points >= 0 ? points : width * height;
  return header;
}

// The raw bits of an element, widened to 64 bits.
std::uint64_t bitsAt(const unsigned char* bytes, long long size)
{
  // Elements can lie at any byte offset (a field of SIZE 1 before x puts x at offset 1), so they
  // are copied with memcpy instead of being read through a cast pointer. The bytes are taken in
  // the machine's own order.
  switch (size)
  {
    case 1:
      return bytes[0];
    case 2:
    {
      std::uint16_t value;
      std::memcpy(&value, bytes, sizeof(value));
      return value;
    }
    case 4:
    {
      std::uint32_t value;
      std::memcpy(&value, bytes, sizeof(value));
      return value;
    }
    default:
    {
      std::uint64_t value;
      std::memcpy(&value, bytes, sizeof(value));
      return value;
    }
  }
}

// The value of a binary element of the field's type.
double valueAt(const unsigned char* bytes, const Field& field)
{
  if (field.type == 'F')
  {
    if (field.size == 4)
    {
      float value;
      std::memcpy(&value, bytes, sizeof(value));
      return value;
    }
    double value;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
  }
  const std::uint64_t bits = bitsAt(bytes, field.size);
  if (field.type == 'U')
  {
    // A double holds whole numbers exactly up to 2^53; larger values of 8-byte fields are rounded.
    return static_cast<double>(bits);
  }
  // bitsAt widens without a sign, so the cast to the field's own width brings it back: the byte
  // 0xff is 255 in bits and becomes -1 here. A direct conversion to double would give 255.
  switch (field.size)
  {
    case 1:
      return static_cast<std::int8_t>(bits);
    case 2:
      return static_cast<std::int16_t>(bits);
    case 4:
      return static_cast<std::int32_t>(bits);
    default:
      return static_cast<double>(static_cast<std::int64_t>(bits));
  }
}

// One "ascii" number of the field's type; a packed colour gives its bits. False when the word is
// not a number of that type.
bool parseValue(const char* word, const Field& field, double& value)
{
  char* end = nullptr;
  errno = 0;
  if (field.role == Role::Color && field.type == 'F')
  {
    // The text is the decimal form of a float whose bit pattern is the colour. It must be parsed
    // as a float, not a double, to get those 32 bits back; a double then holds them exactly as an
    // integer.
    const float packed = std::strtof(word, &end);
    std::uint32_t bits;
    std::memcpy(&bits, &packed, sizeof(bits));
    value = bits;
  }
  else if (field.role == Role::Color)
  {
    // The 32 bits of the colour, written as a signed or an unsigned integer.
    const long long number = std::strtoll(word, &end, 10);
    // Accepts -2^31 to 2^32 - 1, so both spellings of the same bits work: -16776961 and 4278190335
    // both give 0xff0000ff.
    if (errno == ERANGE || number < std::numeric_limits<std::int32_t>::min() ||
      number > static_cast<long long>(std::numeric_limits<std::uint32_t>::max()))
    {
      return false;
    }
    value = static_cast<std::uint32_t>(number);
  }
  else if (field.type == 'F')
  {
    value = std::strtod(word, &end);
  }
  else if (field.type == 'U')
  {
    // strtoull accepts a minus sign and wraps the result, so "-1" would become 2^64 - 1 without
    // this test.
    if (word[0] == '-')
    {
      return false;
    }
    value = static_cast<double>(std::strtoull(word, &end, 10));
  }
  else
  {
    value = static_cast<double>(std::strtoll(word, &end, 10));
  }
  // The word must be consumed to its end, and an integer must fit in 64 bits. ERANGE is ignored
  // for floats because it may also be set for tiny values, and a packed colour such as 0x000000ff
  // is one (about 3.6e-43). "nan" passes too, which lets addPoint drop the point.
  return end != word && *end == '\0' && (field.type == 'F' || errno != ERANGE);
}

// Collects the output arrays point by point.
class CloudBuilder
{
public:
  // Finds the place of each used field and prepares empty arrays for the output. checkDataLength
  // must have accepted the header first, since header.points sets how much is allocated.
  CloudBuilder(const Header& header)
    : header_(header)
  {
    bool floatPoints = true, floatNormals = true;
    int normalFields = 0;
    for (std::size_t i = 0; i < header.fields.size(); ++i)
    {
      const Field& field = header.fields[i];
      const bool isFloat = field.type == 'F' && field.size == 4;
      switch (field.role)
      {
        case Role::X:
        case Role::Y:
        case Role::Z:
          axis_[static_cast<int>(field.role) - static_cast<int>(Role::X)] = i;
          // The points are stored as float only when all three coordinates are 4-byte floats; a
          // single wider or integer axis makes them double, so that its digits are not lost.
          floatPoints = floatPoints && isFloat;
          break;
        case Role::NormalX:
        case Role::NormalY:
        case Role::NormalZ:
          normal_[static_cast<int>(field.role) - static_cast<int>(Role::NormalX)] = i;
          floatNormals = floatNormals && isFloat;
          ++normalFields;
          break;
        case Role::Color:
          color_ = static_cast<long long>(i);
          break;
        case Role::Scalar:
          scalarFields_.push_back(i);
          break;
        case Role::Skip:
          break;
      }
    }
    points_->SetDataType(floatPoints ? VTK_FLOAT : VTK_DOUBLE);
    points_->Allocate(header.points);
    // Normals are output only when all three components exist. With one or two of them the values
    // are read, but no array is made.
    if (normalFields == 3)
    {
      normals_.TakeReference(floatNormals ? static_cast<vtkDataArray*>(vtkFloatArray::New())
                                          : static_cast<vtkDataArray*>(vtkDoubleArray::New()));
      normals_->SetName("Normals");
      normals_->SetNumberOfComponents(3);
      normals_->Allocate(3 * header.points);
    }
    if (color_ >= 0)
    {
      colors_ = vtkSmartPointer<vtkUnsignedCharArray>::New();
      colors_->SetName("Colors");
      colors_->SetNumberOfComponents(3);
      colors_->Allocate(3 * header.points);
    }
    for (std::size_t i : scalarFields_)
    {
      auto array = vtkSmartPointer<vtkDoubleArray>::New();
      // A field may not take the name of the normals or the colours, whose arrays it would
      // replace.
      const std::string& name = header.fields[i].name;
      // A field called "Normals" is therefore stored as "Normals_field".
      array->SetName(
        name == "Normals" || name == "Colors" ? (name + "_field").c_str() : name.c_str());
      array->Allocate(header.points);
      scalars_.push_back(array);
    }
    // One slot per header field, skipped ones included, so a field index serves directly as a slot
    // index. The slots are reused from point to point.
    values_.resize(header.fields.size());
  }

  /// The value of field i of the current point; for a colour its packed bits.
  double& value(std::size_t i) { return values_[i]; }

  /// Adds the current point, or counts it as dropped.
  void addPoint(long long index)
  {
    // The caller must have set the slots of all used fields before this call; whatever is not set
    // again keeps the value of the previous point.
    const double p[3] = { values_[axis_[0]], values_[axis_[1]], values_[axis_[2]] };
    // One NaN coordinate drops the whole point before anything is inserted, which keeps the
    // points, normals, colours and scalars at equal length.
    if (std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2]))
    {
      ++dropped_;
      return;
    }
    // An infinite coordinate ends the read instead of dropping the point. The index in the message
    // counts from 0.
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
    {
      fail("point " + std::to_string(index) + " has an infinite coordinate");
    }
    points_->InsertNextPoint(p);
    if (normals_)
    {
      normals_->InsertNextTuple3(values_[normal_[0]], values_[normal_[1]], values_[normal_[2]]);
    }
    if (colors_)
    {
      // The low three bytes are red, green and blue from high to low: 0x00ff8000 gives 255, 128,
      // 0. The top byte is ignored.
      const auto bits = static_cast<std::uint32_t>(values_[static_cast<std::size_t>(color_)]);
      colors_->InsertNextValue(static_cast<unsigned char>((bits >> 16) & 0xff));
      colors_->InsertNextValue(static_cast<unsigned char>((bits >> 8) & 0xff));
      colors_->InsertNextValue(static_cast<unsigned char>(bits & 0xff));
    }
    for (std::size_t k = 0; k < scalarFields_.size(); ++k)
    {
      scalars_[k]->InsertNextValue(values_[scalarFields_[k]]);
    }
  }

  long long dropped() const { return dropped_; }

  void fill(vtkPolyData* output) const
  {
    const vtkIdType n = points_->GetNumberOfPoints();
    vtkNew<vtkCellArray> verts;
    verts->AllocateExact(n, n);
    // VTK draws cells, not bare points, so each point gets a vertex cell of its own.
    for (vtkIdType i = 0; i < n; ++i)
    {
      verts->InsertNextCell(1, &i);
    }
    output->SetPoints(points_);
    output->SetVerts(verts);
    vtkPointData* pointData = output->GetPointData();
    if (normals_)
    {
      pointData->SetNormals(normals_);
    }
    if (colors_)
    {
      pointData->SetScalars(colors_);
    }
    // Intensity, else the first other scalar field, is the one shown when there are no colours.
    vtkDoubleArray* shown = scalars_.empty() ? nullptr : scalars_.front().Get();
    // For the scalar fields ring and intensity, in that order, shown moves from ring to intensity;
    // without an intensity field it stays at the first one.
    for (const auto& array : scalars_)
    {
      if (std::strcmp(array->GetName(), "intensity") == 0)
      {
        shown = array;
        break;
      }
    }
    for (const auto& array : scalars_)
    {
      // Colours, when present, are already the active scalars, and setting another array would
      // displace them; the scalar fields are then added as plain arrays.
      if (array == shown && !colors_)
      {
        pointData->SetScalars(array);
      }
      else
      {
        pointData->AddArray(array);
      }
    }
    if (header_.hasViewpoint)
    {
      vtkNew<vtkDoubleArray> viewpoint;
      viewpoint->SetName("Viewpoint");
      viewpoint->SetNumberOfComponents(7);
      viewpoint->InsertNextTuple(header_.viewpoint);
      // The viewpoint belongs to the cloud as a whole, so it goes into the field data and not into
      // the point data, which needs one tuple per point.
      output->GetFieldData()->AddArray(viewpoint);
    }
  }

private:
  // Held by reference: RequestData declares the header before the builder so that it lives longer.
  const Header& header_;
  // Indices into header.fields, and so into values_, for x, y and z; normal_ does the same for the
  // normal components.
  std::size_t axis_[3] = { 0, 0, 0 };
  std::size_t normal_[3] = { 0, 0, 0 };
  // Index of the colour field, or -1 for none.
  long long color_ = -1;
  std::vector<std::size_t> scalarFields_;
  vtkNew<vtkPoints> points_;
  vtkSmartPointer<vtkDataArray> normals_;
  vtkSmartPointer<vtkUnsignedCharArray> colors_;
  std::vector<vtkSmartPointer<vtkDoubleArray>> scalars_;
  std::vector<double> values_;
  long long dropped_ = 0;
};

// The values of the used fields of a point in binary data: `elementAt(field)` gives the bytes of
// its first element.
template <typename ElementAt>
void takeBinaryPoint(const Header& header, CloudBuilder& cloud, ElementAt elementAt)
{
  for (std::size_t i = 0; i < header.fields.size(); ++i)
  {
    const Field& field = header.fields[i];
    if (field.role == Role::Skip)
    {
      continue;
    }
    const unsigned char* bytes = elementAt(field);
    // A colour must not go through valueAt: as a float, 0x00ff0000 is about 2.3e-38, and addPoint
    // would turn that into 0, which is black.
    cloud.value(i) = field.role == Role::Color ? static_cast<double>(bitsAt(bytes, field.size))
                                               : valueAt(bytes, field);
  }
}

// The sizes at the start of "binary_compressed" data.
struct CompressedSizes
{
  std::uint32_t compressed = 0;
  std::uint32_t uncompressed = 0;
};

CompressedSizes compressedSizesOf(const std::string& file, const Header& header)
{
  CompressedSizes sizes;
  // With fewer than 8 bytes both sizes stay 0; checkDataLength has its own message for that case.
  if (file.size() - header.dataStart >= 8)
  {
    std::memcpy(&sizes.compressed, file.data() + header.dataStart, 4);
    std::memcpy(&sizes.uncompressed, file.data() + header.dataStart + 4, 4);
  }
  return sizes;
}

// The number of bytes of `points` points of `size` bytes, as text, also when it overflows.
std::string bytesOf(long long points, long long size)
{
  // Tests by division, because the product itself could overflow before it was compared.
  if (size > 0 && points > std::numeric_limits<long long>::max() / size)
  {
    return "more than " + std::to_string(std::numeric_limits<long long>::max());
  }
  return std::to_string(points * size);
}

// Refuses a number of points that the data after the header cannot hold, before anything is
// allocated for them.
void checkDataLength(const std::string& file, const Header& header)
{
  const long long available = static_cast<long long>(file.size() - header.dataStart);
  const std::string points = std::to_string(header.points) + " points";
  if (header.form == "ascii")
  {
    // Every number takes a character and a separator, the last one without a line end.
    if (header.points > (available + 1) / (2 * header.valuesPerPoint))
    {
      fail(points + " of " + std::to_string(header.valuesPerPoint) + " numbers cannot fit in the " +
        std::to_string(available) + " bytes of data");
    }
    return;
  }
  if (header.form == "binary")
  {
    // Only too little data is an error; extra bytes after the last point are ignored.
    if (header.points > available / header.pointSize)
    {
      fail(points + " of " + std::to_string(header.pointSize) + " bytes need " +
        bytesOf(header.points, header.pointSize) + " bytes of data, but the file holds " +
        std::to_string(available));
    }
    return;
  }
  if (available < 8)
  {
    fail("the compressed data has no sizes");
  }
  const CompressedSizes sizes = compressedSizesOf(file, header);
  // The first test makes the product in the second one fit: with 16 bytes per point, more than
  // 268435455 points are refused before multiplying. The stored size must then match exactly.
  if (header.points > std::numeric_limits<std::uint32_t>::max() / header.pointSize ||
    static_cast<long long>(sizes.uncompressed) != header.points * header.pointSize)
  {
    fail("the compressed data holds " + std::to_string(sizes.uncompressed) + " bytes, but " +
      points + " of " + std::to_string(header.pointSize) + " bytes need " +
      bytesOf(header.points, header.pointSize));
  }
  if (sizes.compressed > available - 8)
  {
    fail("the compressed block of " + std::to_string(sizes.compressed) +
      " bytes is longer than the " + std::to_string(available - 8) + " bytes after the header");
  }
  // Stops a tiny block from claiming a huge result before readCompressed allocates it: 1000 bytes
  // from 10 are refused, since 1000 / 90 is 11 and exceeds 10.
  if (sizes.uncompressed / kLargestCompressionRatio > sizes.compressed)
  {
    fail("a compressed block of " + std::to_string(sizes.compressed) + " bytes cannot hold " +
      std::to_string(sizes.uncompressed) + " bytes");
  }
}

void readBinary(const std::string& file, const Header& header, CloudBuilder& cloud)
{
  const auto* data = reinterpret_cast<const unsigned char*>(file.data()) + header.dataStart;
  for (long long p = 0; p < header.points; ++p)
  {
    // Points lie one after another, each with its fields in header order. checkDataLength has made
    // sure that the last one ends inside the file.
    const unsigned char* point = data + p * header.pointSize;
    takeBinaryPoint(
      header, cloud, [point](const Field& field) { return point + field.pointOffset; });
    cloud.addPoint(p);
  }
}

void readCompressed(const std::string& file, const Header& header, CloudBuilder& cloud)
{
  // Without points there is nothing to unpack, and a result of 0 bytes could not be told from the
  // decompressor's error value.
  if (header.points == 0)
  {
    return;
  }
  const CompressedSizes sizes = compressedSizesOf(file, header);
  std::vector<unsigned char> data(sizes.uncompressed);
  // The compressed bytes start after the two 4-byte sizes. lzf_decompress returns the number of
  // bytes written, or 0 on failure, so a damaged or short block shows up as a different count.
  const unsigned int produced = lzf_decompress(
    file.data() + header.dataStart + 8, sizes.compressed, data.data(), sizes.uncompressed);
  if (produced != sizes.uncompressed)
  {
    fail("the compressed data is damaged");
  }
  // Each field's block holds its elements for all points.
  std::vector<long long> blockOffset;
  for (const Field& field : header.fields)
  {
    // With x, y, z of SIZE 4 and 100 points the blocks start at 0, 400 and 800, so y of point 2 is
    // at 400 + 2 * 4 = 408.
    blockOffset.push_back(field.pointOffset * header.points);
  }
  for (long long p = 0; p < header.points; ++p)
  {
    takeBinaryPoint(header, cloud,
      [&](const Field& field)
      {
        // The index comes from the field's address, which works only because takeBinaryPoint
        // passes a reference into header.fields; a copy of the field would break it.
        const auto index = static_cast<std::size_t>(&field - header.fields.data());
        return data.data() + blockOffset[index] + p * field.size * field.count;
      });
    cloud.addPoint(p);
  }
}

// The words of one line: pieces between blanks, tabs and carriage returns.
void splitWords(
  const std::string& file, std::size_t begin, std::size_t end, std::vector<std::string>& words)
{
  // The caller passes the same vector for each line; clearing it keeps its storage.
  words.clear();
  std::size_t position = begin;
  while (position < end)
  {
    while (
      position < end && (file[position] == ' ' || file[position] == '\t' || file[position] == '\r'))
    {
      ++position;
    }
    const std::size_t start = position;
    while (
      position < end && file[position] != ' ' && file[position] != '\t' && file[position] != '\r')
    {
      ++position;
    }
    if (position > start)
    {
      words.emplace_back(file, start, position - start);
    }
  }
}

void readAscii(const std::string& file, const Header& header, CloudBuilder& cloud)
{
  if (header.points == 0)
  {
    return;
  }
  // The field of every number on a line; only the first element of a field is used.
  std::vector<std::size_t> fieldOfValue;
  std::vector<bool> used;
  for (std::size_t i = 0; i < header.fields.size(); ++i)
  {
    // With x, y, z and a histogram of COUNT 3, fieldOfValue is 0 1 2 3 3 3 and used is true for
    // the first three only.
    for (long long k = 0; k < header.fields[i].count; ++k)
    {
      fieldOfValue.push_back(i);
      used.push_back(k == 0 && header.fields[i].role != Role::Skip);
    }
  }
  std::size_t position = header.dataStart;
  long long lineNumber = 0;
  std::vector<std::string> words;
  // p advances only after a line that holds a point, so blank lines do not count as points. Text
  // after the last expected point is not read.
  for (long long p = 0; p < header.points;)
  {
    if (position >= file.size())
    {
      fail("the file ends after " + std::to_string(p) + " of " + std::to_string(header.points) +
        " points");
    }
    std::size_t end = file.find('\n', position);
    if (end == std::string::npos)
    {
      end = file.size();
    }
    splitWords(file, position, end, words);
    // After a last line without a line end this is one past the file size, which the test at the
    // top of the loop also covers.
    position = end + 1;
    // Counts from the first line after DATA, blank lines included; error messages use this number.
    ++lineNumber;
    if (words.empty())
    {
      continue; // a blank line
    }
    if (words.size() != fieldOfValue.size())
    {
      fail("data line " + std::to_string(lineNumber) + " holds " + std::to_string(words.size()) +
        " numbers; a point has " + std::to_string(fieldOfValue.size()));
    }
    for (std::size_t v = 0; v < words.size(); ++v)
    {
      const Field& field = header.fields[fieldOfValue[v]];
      double number = 0;
      // Numbers of skipped fields are checked as well, so a broken word is reported wherever it
      // stands.
      if (!parseValue(words[v].c_str(), field, number))
      {
        fail("data line " + std::to_string(lineNumber) + ": \"" + words[v].substr(0, 20) +
          "\" is not a number of the field " + field.name);
      }
      if (used[v])
      {
        cloud.value(fieldOfValue[v]) = number;
      }
    }
    cloud.addPoint(p);
    ++p;
  }
}
} // namespace

//------------------------------------------------------------------------------
void vtkPCDReader::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "File Name: " << (this->FileName ? this->FileName : "(none)") << "\n";
  os << indent << "NumberOfDroppedPoints: " << this->NumberOfDroppedPoints << "\n";
}

//------------------------------------------------------------------------------
int vtkPCDReader::RequestData(
  vtkInformation*, vtkInformationVector**, vtkInformationVector* outputVector)
{
  // Reset first, so that a failed read does not leave the count of an earlier file.
  this->NumberOfDroppedPoints = 0;
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  std::ifstream stream;
  kelvora::ReaderInputFailure openFailure;
  // Opening at the end makes tellg below give the file's length; seekg(0) must follow before
  // reading.
  if (!kelvora::openReaderInput(
        this->FileName, stream, std::ios::binary | std::ios::ate, openFailure))
  {
    vtkErrorMacro(<< openFailure.message);
    return 0;
  }
  // The numbers are read in the "C" format (a decimal point) whatever the user's locale.
  const kelvora::ScopedClassicNumberFormat classicNumbers;
  // The whole file is read at once: every count is checked against its length before anything
  // else is allocated.
  const std::streamoff length = stream.tellg();
  std::string file(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  stream.seekg(0);
  // A negative length means the position could not be found. An empty file passes here and is
  // refused by readHeader.
  if (length < 0 || !stream.read(&file[0], static_cast<std::streamsize>(file.size())))
  {
    vtkErrorMacro(<< "Read error (the file cannot be read)");
    return 0;
  }

  try
  {
    const Header header = readHeader(file);
    checkDataLength(file, header);
    CloudBuilder cloud(header);
    if (header.form == "ascii")
    {
      readAscii(file, header, cloud);
    }
    else if (header.form == "binary")
    {
      readBinary(file, header, cloud);
    }
    else
    {
      readCompressed(file, header, cloud);
    }
    // A file that declares 0 points is valid and gives an empty output, but one whose points were
    // all dropped is an error.
    if (header.points > 0 && cloud.dropped() == header.points)
    {
      fail("all " + std::to_string(header.points) + " points have NaN coordinates");
    }
    this->NumberOfDroppedPoints = static_cast<vtkIdType>(cloud.dropped());
    if (cloud.dropped() > 0)
    {
      kelvora::writeOutput("Dropped " + std::to_string(cloud.dropped()) + " of " +
        std::to_string(header.points) + " points with NaN coordinates from " + this->FileName +
        "\n");
    }
    // Filling comes last, so a failure in any earlier step leaves the output without a partial
    // cloud.
    cloud.fill(output);
  }
  catch (const ReadFailure& failure)
  {
    vtkErrorMacro(<< "Read error (" << failure.reason << ")");
    return 0;
  }
  return 1;
}
