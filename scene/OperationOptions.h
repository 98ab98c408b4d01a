// Kelvora: the options of a catalogue operation as a front end without dialogs offers them: their
// names, how help texts write them, their range checks. Shared by kelvora-cli and the Python
// module, so that both say the same about every option.
#pragma once

#include "OperationCatalogue.h"

#include <string>
#include <utility>
#include <vector>

namespace kelvora
{

/// How a front end writes an option: on the command line ("--edge-length X") or as a keyword
/// argument of a Python method ("edge_length=X").
enum class OptionStyle
{
  CommandLine,
  Python
};

/// One row of an option table: the option as written ("--subdivisions N") and its explanation.
using OptionRow = std::pair<std::string, std::string>;

/// The field with the option name `option` among the dialog's fields and those only the front
/// ends without dialogs have; null when there is none.
const OperationField* findField(const OperationDescription& description, const std::string& option);

/// The fields of the dialog followed by those only the front ends without dialogs have.
std::vector<OperationField> allFields(const OperationDescription& description);

/// A point that must be given: the dialogs take it from the view (the cut plane, the camera).
bool isRequired(const OperationField& field);

/// An option name as the style writes it, without any value: "edge-length" on the command line,
/// "edge_length" in Python.
std::string optionName(const std::string& option, OptionStyle style);

/// The option as usage lines and help write it, e.g. "--subdivisions N" or "subdivisions=N".
std::string optionSyntax(const OperationField& field, OptionStyle style);

/// What help says about an option: its meaning, default and range.
std::string optionHelp(const OperationField& field, OptionStyle style);

/// A catalogue text that names command-line options ("Ignored with --use-scalars.") as the style
/// writes them ("Ignored with use_scalars=True."). Command-line texts come back unchanged.
std::string styledText(
  const OperationDescription& description, const std::string& text, OptionStyle style);

/// The option rows of an operation: one per field (and one more for its extra explanation), then
/// one per text option.
std::vector<OptionRow> optionRows(const OperationDescription& description, OptionStyle style);

/// The rows as the help texts print them: indented, the explanations in one column wrapped to the
/// help width, a syntax too wide for its column on a line of its own.
std::string optionTable(const std::vector<OptionRow>& rows);

/// Checks a number given for a field: the field's range for Integer and Real, an index of 0 or
/// more for Surface, 0 or 1 for Check. Empty when it fits, otherwise the prompt of
/// checkFieldValue ("Please enter a number of at least 0."). Choice and Point fields always fit.
std::string checkOptionValue(const OperationField& field, double value);

} // namespace kelvora
