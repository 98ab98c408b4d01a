// Kelvora: the options of a catalogue operation for the front ends without dialogs.
#include "OperationOptions.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace kelvora
{
namespace
{
/// The width help texts wrap their option explanations to.
constexpr std::size_t kHelpColumns = 100;
/// An option syntax wider than this gets a line of its own above its explanation.
constexpr std::size_t kWidestOptionColumn = 28;

// Puts `quote` on both sides of each name and a bar between names, so "a" and "b" with a single
// quote give 'a'|'b'. Python syntax passes the quote, the command line an empty string. No names
// give an empty text.
std::string joined(const std::vector<std::string>& names, const std::string& quote)
{
  std::string text;
  for (const std::string& name : names)
  {
    text += (text.empty() ? "" : "|") + quote + name + quote;
  }
  return text;
}

/// A dialog label without its trailing colon and spaces.
std::string trimmedLabel(const std::string& label)
{
  // The argument is a set of characters, not a suffix: colons and spaces are stripped in whatever
  // order they end the label. A label of nothing else comes back empty, which optionHelp replaces
  // with "surface" for a surface field.
  const auto end = label.find_last_not_of(": ");
  return end == std::string::npos ? std::string() : label.substr(0, end + 1);
}

/// `text` broken into lines of at most `columns` characters (longer words stay whole); every line
/// after the first starts with `indent`.
std::string wrapped(const std::string& text, std::size_t columns, const std::string& indent)
{
  // `lineLength` leaves out the indent, so the caller must already have subtracted its width from
  // `columns`.
  std::string result;
  std::size_t lineLength = 0;
  std::size_t start = 0;
  while (start < text.size())
  {
    std::size_t end = text.find(' ', start);
    end = end == std::string::npos ? text.size() : end;
    const std::string word = text.substr(start, end - start);
    // The 1 is the space that would precede the word. A line still empty takes its word whatever
    // the length, so a long word cannot cause an endless run of breaks.
    if (lineLength > 0 && lineLength + 1 + word.size() > columns)
    {
      result += "\n" + indent;
      lineLength = 0;
    }
    else if (lineLength > 0)
    {
      result += ' ';
      ++lineLength;
    }
    result += word;
    lineLength += word.size();
    start = end + 1;
  }
  return result;
}

bool isOptionCharacter(char c)
{
  // The cast matters because the character functions are undefined for negative values, which a
  // plain char can hold. Capitals are not accepted, so a value name or a sentence's full stop ends
  // the option.
  return std::islower(static_cast<unsigned char>(c)) ||
    std::isdigit(static_cast<unsigned char>(c)) || c == '-';
}
} // namespace

//------------------------------------------------------------------------------
const OperationField* findField(const OperationDescription& description, const std::string& option)
{
  // The dialog's fields come first and win if both lists hold the name. The pointer returned leads
  // into `description` and is good only while that lives with its lists unchanged.
  for (const auto* fields : { &description.fields, &description.commandLine.fields })
  {
    const auto found = std::find_if(fields->begin(), fields->end(),
      [&option](const OperationField& field) { return field.option == option; });
    if (found != fields->end())
    {
      return &*found;
    }
  }
  return nullptr;
}

//------------------------------------------------------------------------------
std::vector<OperationField> allFields(const OperationDescription& description)
{
  // Copies, so that a caller may alter a field without touching the catalogue, as optionRows does.
  std::vector<OperationField> fields = description.fields;
  fields.insert(
    fields.end(), description.commandLine.fields.begin(), description.commandLine.fields.end());
  return fields;
}

//------------------------------------------------------------------------------
bool isRequired(const OperationField& field)
{
  // The other types always have a `defaultValue` to fall back on; only a point can lack a default.
  return field.type == FieldType::Point && !field.defaultPoint;
}

//------------------------------------------------------------------------------
std::string optionName(const std::string& option, OptionStyle style)
{
  if (style == OptionStyle::CommandLine)
  {
    return option;
  }
  std::string name = option;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

//------------------------------------------------------------------------------
std::string optionSyntax(const OperationField& field, OptionStyle style)
{
  if (style == OptionStyle::Python)
  {
    const std::string name = optionName(field.option, style);
    switch (field.type)
    {
      case FieldType::Surface:
      case FieldType::Integer:
        return name + "=N";
      case FieldType::Check:
        return name + "=True|False";
      case FieldType::Choice:
        return name + "=" + joined(field.choiceNames, "'");
      case FieldType::Real:
        return name + "=X";
      case FieldType::Point:
        return name + "=(X, Y, Z)";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return name;
  }
  switch (field.type)
  {
    case FieldType::Surface:
    case FieldType::Integer:
      return "--" + field.option + " N";
    case FieldType::Check:
      // A check that is on by default is offered as its opposite, because giving the option must
      // change something. styledText undoes the same "no-" prefix.
      return field.defaultValue != 0 ? "--no-" + field.option : "--" + field.option;
    case FieldType::Choice:
      return "--" + field.option + " " + joined(field.choiceNames, "");
    case FieldType::Real:
      return "--" + field.option + " X";
    case FieldType::Point:
      return "--" + field.option + " X,Y,Z";
  }
  return "--" + field.option;
}

//------------------------------------------------------------------------------
std::string optionHelp(const OperationField& field, OptionStyle style)
{
  const bool python = style == OptionStyle::Python;
  const std::string label = trimmedLabel(field.label);
  switch (field.type)
  {
    case FieldType::Surface:
    {
      std::string text = (label.empty() ? "surface" : label) +
        (python ? ": surface index, from 0 (default " : ": input file number, from 0 (default ") +
        formatNumber(field.defaultValue);
      // The position counts from 0, hence the added 1: position 1 reads "file 1 when there are 2
      // or more". Python's text leaves this out, as the rule concerns input files of the command
      // line.
      if (field.commandLineFile >= 0 && !python)
      {
        text += "; file " + std::to_string(field.commandLineFile) + " when there are " +
          std::to_string(field.commandLineFile + 1) + " or more";
      }
      return text + ")";
    }
    case FieldType::Check:
      // A worded default takes precedence over the on/off wording in both styles; optionRows has
      // already put it into the right style.
      if (!field.commandLineDefault.empty())
      {
        return label + " (default " + field.commandLineDefault + ")";
      }
      if (python)
      {
        return label + (field.defaultValue != 0 ? " (default True)" : " (default False)");
      }
      return field.defaultValue != 0 ? label + " (default on; this option turns it off)"
                                     : label + " (default off)";
    case FieldType::Choice:
    {
      const std::string quote = python ? "'" : "";
      // `defaultValue` is the position in `choiceNames`; at() throws if it lies past the end. It
      // is looked up only when there is no worded default.
      return "default " +
        (field.commandLineDefault.empty()
            ? quote + field.choiceNames.at(static_cast<std::size_t>(field.defaultValue)) + quote
            : field.commandLineDefault);
    }
    case FieldType::Integer:
    case FieldType::Real:
    {
      const std::string range = rangeText(field);
      return label + " (default " +
        (field.commandLineDefault.empty() ? formatNumber(field.defaultValue)
                                          : field.commandLineDefault) +
        "; range: " + (range.empty() ? "any number" : range) + ")";
    }
    case FieldType::Point:
    {
      if (!field.defaultPoint)
      {
        return label + (field.direction ? " (required; not zero)" : " (required)");
      }
      const auto& p = *field.defaultPoint;
      const std::string separator = python ? ", " : ",";
      const std::string coordinates =
        formatNumber(p[0]) + separator + formatNumber(p[1]) + separator + formatNumber(p[2]);
      return label + " (default " + (python ? "(" + coordinates + ")" : coordinates) + ")";
    }
  }
  return label;
}

//------------------------------------------------------------------------------
std::string styledText(
  const OperationDescription& description, const std::string& text, OptionStyle style)
{
  if (style == OptionStyle::CommandLine)
  {
    return text;
  }
  std::string result;
  std::size_t position = 0;
  // Each pass copies the text before the next "--", then writes the option in Python form.
  // `position` marks the first character not yet copied, and what remains after the last option is
  // added at the return.
  while (position < text.size())
  {
    const std::size_t dashes = text.find("--", position);
    if (dashes == std::string::npos)
    {
      break;
    }
    std::size_t end = dashes + 2;
    while (end < text.size() && isOptionCharacter(text[end]))
    {
      ++end;
    }
    std::string option = text.substr(dashes + 2, end - dashes - 2);
    // A trailing hyphen belongs to the sentence, not to the option.
    while (!option.empty() && option.back() == '-')
    {
      option.pop_back();
      // Moving `end` back leaves the hyphen to be copied as ordinary text. It never falls below
      // the two dashes, so each pass still advances.
      --end;
    }
    result += text.substr(position, dashes - position);
    bool negated = false;
    const OperationField* field = findField(description, option);
    // The full name is tried first, so a field whose own name starts with "no-" is not mistaken
    // for a negation.
    if (!field && option.compare(0, 3, "no-") == 0)
    {
      field = findField(description, option.substr(3));
      negated = field != nullptr;
    }
    if (option.empty())
    {
      result += "--";
    }
    else if (field && field->type == FieldType::Check)
    {
      // Only checks gain a value: "--no-use-scalars" becomes "use_scalars=False" if use-scalars is
      // a check field.
      result += optionName(field->option, style) + (negated ? "=False" : "=True");
    }
    else
    {
      // Text options and names without a field also end here, with just their hyphens replaced.
      result += optionName(option, style);
    }
    position = end;
  }
  return result + text.substr(std::min(position, text.size()));
}

//------------------------------------------------------------------------------
std::vector<OptionRow> optionRows(const OperationDescription& description, OptionStyle style)
{
  std::vector<OptionRow> rows;
  // Taken by value because the worded default is restyled before optionHelp inserts it as it
  // stands.
  for (OperationField field : allFields(description))
  {
    field.commandLineDefault = styledText(description, field.commandLineDefault, style);
    rows.emplace_back(optionSyntax(field, style), optionHelp(field, style));
    if (!field.help.empty())
    {
      // The empty syntax makes optionTable print this text in the explanation column, below the
      // option it belongs to.
      rows.emplace_back("", styledText(description, field.help, style));
    }
  }
  for (const TextOption& text : description.commandLine.texts)
  {
    const std::string syntax = style == OptionStyle::Python
      ? optionName(text.option, style) + "=" + text.valueName
      : "--" + text.option + " " + text.valueName;
    rows.emplace_back(syntax, styledText(description, text.help, style));
  }
  return rows;
}

//------------------------------------------------------------------------------
std::string optionTable(const std::vector<OptionRow>& rows)
{
  std::size_t width = 0;
  for (const auto& row : rows)
  {
    width = std::max(width, row.first.size());
  }
  // The cap keeps one long syntax from pushing all explanations to the right. It also bounds the
  // indent at 32, so at least 68 of the 100 columns remain and the unsigned subtraction below
  // cannot wrap around.
  width = std::min(width, kWidestOptionColumn);
  // Two spaces before the syntax and two after the widest one. With a width of 28, a syntax of 20
  // characters gets 10 spaces, so its explanation starts at column 32 like the wrapped lines.
  const std::string indent(width + 4, ' ');
  std::string text;
  for (const auto& [syntax, help] : rows)
  {
    std::string line = "  " + syntax;
    if (syntax.size() > width)
    {
      line += "\n" + indent;
    }
    else
    {
      line += std::string(width - syntax.size() + 2, ' ');
    }
    text += line + wrapped(help, kHelpColumns - indent.size(), indent) + "\n";
  }
  return text;
}

//------------------------------------------------------------------------------
std::string checkOptionValue(const OperationField& field, double value)
{
  if (field.type != FieldType::Surface && field.type != FieldType::Check)
  {
    return checkFieldValue(field, value);
  }
  // Surfaces and checks borrow the integer check through a copy with its own limits, so whatever
  // range the field carries is ignored. Whether the scene has a surface of that index is not
  // tested here.
  OperationField range = field;
  range.type = FieldType::Integer;
  range.minimum = 0;
  // Asks the original field, as the copy's type is already overwritten. The upper limit for a
  // surface is what OperationValues::surface can convert to int.
  range.maximum = field.type == FieldType::Check ? 1 : std::numeric_limits<int>::max();
  // An exclusive minimum or an excluded value left in the copy could refuse 0, which is the first
  // surface or an unchecked box.
  range.exclusiveMinimum = false;
  range.excludedValue.reset();
  return checkFieldValue(range, value);
}

} // namespace kelvora
