// Kelvora: the numbers of a legacy toolkit text file written exactly.
#include "LegacyNumberText.h"

#include "TextFunctions.h"

#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkFieldData.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace
{

/// Values per line of a rewritten block, as the toolkit's writer puts them.
constexpr int kValuesPerLine = 9;

// Splits on white space, so a trailing space on a line does no harm. A blank line gives an empty
// list, which handle() tests for before it looks at the first token.
std::vector<std::string> tokensOf(const std::string& line)
{
  std::istringstream stream(line);
  std::vector<std::string> tokens;
  std::string token;
  while (stream >> token)
  {
    tokens.push_back(token);
  }
  return tokens;
}

/// Reads the writer's text line by line and block by block, and builds the new text.
class Rewriter
{
public:
  // Keeps its own copy of the text but only borrows `polyData`, which has to outlive the rewriter.
  // A null pointer may be stored here, because ExactLegacyNumbers tests it before calling run();
  // handle() dereferences it unchecked.
  Rewriter(const char* text, std::size_t size, vtkPolyData* polyData)
    : text_(text, size)
    , polyData_(polyData)
  {
  }

  /// False when the text holds something unknown.
  bool run()
  {
    // The version line, the title, ASCII and the data set line.
    std::string line;
    // After the fourth turn `line` still holds the data set line, which the test below examines. A
    // text of fewer than four lines is refused.
    for (int i = 0; i < 4; ++i)
    {
      if (!copyLine(line))
      {
        return false;
      }
    }
    if (line.rfind("DATASET POLYDATA", 0) != 0)
    {
      return false;
    }
    while (position_ < text_.size())
    {
      if (!nextLine(line))
      {
        return false;
      }
      // handle() also moves past the values that belong to the keyword. A line of numbers reaches
      // this point only when the layout is unknown, and its refusal then ends the run.
      if (!handle(line))
      {
        return false;
      }
    }
    return true;
  }

  const std::string& result() const { return result_; }

private:
  bool handle(const std::string& line)
  {
    const std::vector<std::string> t = tokensOf(line);
    // The keyword line goes out before it is understood, so the branches below add only what
    // follows it. When one of them returns false, ExactLegacyNumbers drops the half-built result.
    result_ += line;
    result_ += '\n';
    if (t.empty())
    {
      return true;
    }
    const std::string& key = t[0];
    if (key == "POINTS" && t.size() == 3)
    {
      // "POINTS 8 float" announces 8 points, so 24 numbers follow.
      return block(count(t[1]) * 3, t[2],
        polyData_->GetPoints() ? polyData_->GetPoints()->GetData() : nullptr);
    }
    if ((key == "VERTICES" || key == "LINES" || key == "POLYGONS" || key == "TRIANGLE_STRIPS") &&
      t.size() == 3)
    {
      // No values are read here: the two counts wait for the OFFSETS and CONNECTIVITY lines. Where
      // a cell list such as "3 0 1 2" follows directly instead, its first token is no known
      // keyword, so the run fails and the writer's text is kept.
      offsets_ = count(t[1]);
      connectivity_ = count(t[2]);
      return true;
    }
    if (key == "OFFSETS" && t.size() == 2)
    {
      return block(offsets_, t[1], nullptr);
    }
    if (key == "CONNECTIVITY" && t.size() == 2)
    {
      return block(connectivity_, t[1], nullptr);
    }
    if ((key == "POINT_DATA" || key == "CELL_DATA") && t.size() == 2)
    {
      // Null until the first POINT_DATA or CELL_DATA line and never null again after it, so
      // attribute and FIELD blocks belong to the section opened last.
      attributes_ = key == "POINT_DATA"
        ? static_cast<vtkDataSetAttributes*>(polyData_->GetPointData())
        : static_cast<vtkDataSetAttributes*>(polyData_->GetCellData());
      tuples_ = count(t[1]);
      return true;
    }
    if (key == "SCALARS" && (t.size() == 3 || t.size() == 4) && attributes_)
    {
      // The next line names the lookup table.
      std::string table;
      if (!copyLine(table) || table.rfind("LOOKUP_TABLE", 0) != 0)
      {
        return false;
      }
      // The component count is optional: with 10 tuples, "SCALARS h float" has 10 values and
      // "SCALARS c float 3" has 30.
      const std::size_t components = t.size() == 4 ? count(t[3]) : 1;
      return block(tuples_ * components, t[2], attributes_->GetScalars());
    }
    if (key == "COLOR_SCALARS" && t.size() == 3 && attributes_)
    {
      return block(tuples_ * count(t[2]), "", nullptr);
    }
    if (key == "LOOKUP_TABLE" && t.size() == 3)
    {
      // Each table entry has four values, so a size of 256 means 1024 tokens. The empty type and
      // the null array make block() copy them as they are.
      return block(4 * count(t[2]), "", nullptr);
    }
    if (key == "VECTORS" && t.size() == 3 && attributes_)
    {
      return block(3 * tuples_, t[2], attributes_->GetVectors());
    }
    if (key == "NORMALS" && t.size() == 3 && attributes_)
    {
      return block(3 * tuples_, t[2], attributes_->GetNormals());
    }
    if (key == "TEXTURE_COORDINATES" && t.size() == 4 && attributes_)
    {
      return block(count(t[2]) * tuples_, t[3], attributes_->GetTCoords());
    }
    if ((key == "TENSORS" || key == "TENSORS6") && t.size() == 3 && attributes_)
    {
      return block((key == "TENSORS" ? 9 : 6) * tuples_, t[2], attributes_->GetTensors());
    }
    if ((key == "GLOBAL_IDS" || key == "PEDIGREE_IDS" || key == "EDGE_FLAGS") && t.size() == 3 &&
      attributes_)
    {
      // String types are refused rather than copied: a text value need not be exactly one token,
      // so skipTokens() could stop in the wrong place.
      return isNumberType(t[2]) && block(tuples_, t[2], nullptr);
    }
    if (key == "FIELD" && t.size() == 3)
    {
      return field(count(t[2]));
    }
    if (key == "METADATA")
    {
      return metadata();
    }
    return false;
  }

  /// The arrays of a field block: a header line each, then its values.
  bool field(std::size_t arrays)
  {
    vtkFieldData* data =
      attributes_ ? static_cast<vtkFieldData*>(attributes_) : polyData_->GetFieldData();
    for (std::size_t k = 0; k < arrays; ++k)
    {
      std::string line;
      if (!copyLine(line))
      {
        return false;
      }
      const std::vector<std::string> t = tokensOf(line);
      if (t.size() == 1 && t[0] == "NULL_ARRAY")
      {
        continue;
      }
      if (t.size() != 4 || !isNumberType(t[3]))
      {
        return false;
      }
      // The header holds the encoded name while the poly data holds the plain one, hence the
      // decoding. A name without a numeric array gives null, and block() then copies the old text.
      vtkDataArray* array = data ? data->GetArray(DecodedLegacyName(t[0]).c_str()) : nullptr;
      if (!block(count(t[1]) * count(t[2]), t[3], array))
      {
        return false;
      }
      // A metadata block may follow each array.
      const std::size_t mark = position_;
      std::string next;
      if (nextLine(next) && next == "METADATA")
      {
        result_ += next + "\n";
        if (!metadata())
        {
          return false;
        }
      }
      else
      {
        // The line read ahead was not written to the result, so going back lets the next reader
        // take it and write it once.
        position_ = mark;
      }
    }
    return true;
  }

  /// Copies a metadata block up to and with its empty last line.
  bool metadata()
  {
    std::string line;
    while (copyLine(line))
    {
      if (line.empty())
      {
        return true;
      }
    }
    return true;
  }

  static bool isNumberType(const std::string& type)
  {
    return type != "string" && type != "utf8_string" && type != "variant";
  }

  static std::size_t count(const std::string& token)
  {
    return static_cast<std::size_t>(std::strtoull(token.c_str(), nullptr, 10));
  }

  /// A block of `values` numbers: rewritten from `array` when the type is float or double and the
  /// array holds that many values, else copied as it is.
  bool block(std::size_t values, const std::string& type, vtkDataArray* array)
  {
    if (values == 0)
    {
      return true;
    }
    const std::size_t start = position_;
    // Done before the choice between copying and rewriting, since both need to know where the old
    // block ends. `position_` stops right behind the last token; too few tokens refuse the text.
    if (!skipTokens(values))
    {
      return false;
    }
    const bool single = type == "float";
    // An array whose size differs from the announced count cannot be the source of these numbers,
    // and reading it by index could run past its end, so the old text is kept.
    const bool exact = (single || type == "double") && array &&
      static_cast<std::size_t>(array->GetNumberOfValues()) == values;
    if (!exact)
    {
      result_.append(text_, start, position_ - start);
      return true;
    }
    for (std::size_t i = 0; i < values; ++i)
    {
      // Values lie tuple by tuple: with 3 components, value 7 is component 1 of tuple 2.
      const vtkIdType tuple = static_cast<vtkIdType>(i) / array->GetNumberOfComponents();
      const int component =
        static_cast<int>(static_cast<vtkIdType>(i) % array->GetNumberOfComponents());
      // GetComponent returns a double even for a float array, so the flag passes the real type on.
      // The float nearest 0.1 widens to 0.10000000149011612, far more digits than a float needs.
      kelvora::appendExactNumber(result_, array->GetComponent(tuple, component), single);
      // Twelve values give a line of nine and a line of three. The last value ends its line, so
      // the next keyword starts on a new one.
      result_ += (i + 1) % kValuesPerLine == 0 || i + 1 == values ? '\n' : ' ';
    }
    // The rest of the last line of the old block.
    while (position_ < text_.size() && text_[position_] != '\n')
    {
      // The rewritten block already ended with its own line break, so what is left of the old line
      // has to go, or a stray blank line would follow.
      ++position_;
    }
    if (position_ < text_.size())
    {
      ++position_;
    }
    return true;
  }

  /// Moves past `count` white-space separated tokens.
  bool skipTokens(std::size_t count)
  {
    for (std::size_t k = 0; k < count; ++k)
    {
      while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_])))
      {
        ++position_;
      }
      if (position_ >= text_.size())
      {
        return false;
      }
      while (
        position_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[position_])))
      {
        ++position_;
      }
    }
    return true;
  }

  bool nextLine(std::string& line) { return NextLegacyLine(text_, position_, line); }

  bool copyLine(std::string& line)
  {
    if (!nextLine(line))
    {
      return false;
    }
    result_ += line;
    result_ += '\n';
    return true;
  }

  const std::string text_;
  vtkPolyData* polyData_;
  std::string result_;
  // Offset of the first character not yet consumed. Apart from the look-ahead in field(), whatever
  // lies before it has its counterpart in `result_`.
  std::size_t position_ = 0;
  vtkDataSetAttributes* attributes_ = nullptr;
  std::size_t tuples_ = 0;
  std::size_t offsets_ = 0;
  std::size_t connectivity_ = 0;
};

} // namespace

//------------------------------------------------------------------------------
std::string ExactLegacyNumbers(const char* text, std::size_t size, vtkPolyData* polyData)
{
  Rewriter rewriter(text, size, polyData);
  if (!polyData || !rewriter.run())
  {
    // A refusal may come after many blocks were rewritten; the caller still gets the input whole,
    // never a mixture.
    return std::string(text, size);
  }
  return rewriter.result();
}

//------------------------------------------------------------------------------
std::string DecodedLegacyName(const std::string& name)
{
  std::string decoded;
  for (std::size_t i = 0; i < name.size(); ++i)
  {
    // Both digits must be present: "a%20b" becomes "a b", while "50%" and "%4" stay as they are.
    if (name[i] == '%' && i + 2 < name.size() && std::isxdigit(name[i + 1]) &&
      std::isxdigit(name[i + 2]))
    {
      decoded += static_cast<char>(std::strtol(name.substr(i + 1, 2).c_str(), nullptr, 16));
      // Together with the loop's own step this passes the three characters of the code.
      i += 2;
    }
    else
    {
      decoded += name[i];
    }
  }
  return decoded;
}

//------------------------------------------------------------------------------
bool NextLegacyLine(const std::string& text, std::size_t& position, std::string& line)
{
  // A final line break does not produce an extra empty line: "a\n" gives "a" and then false.
  if (position >= text.size())
  {
    return false;
  }
  const std::size_t end = text.find('\n', position);
  const std::size_t stop = end == std::string::npos ? text.size() : end;
  // Only the line feed is cut off; a carriage return before it stays in `line`, and callers that
  // accept such files have to trim it.
  line.assign(text, position, stop - position);
  position = end == std::string::npos ? text.size() : end + 1;
  return true;
}
