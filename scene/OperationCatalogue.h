// Kelvora: one description per processing command, shared by the desktop program's dialogs and
// the command line: fields with their labels, option names, defaults and ranges, and the call
// into the scene.
#pragma once

#include "InspectionReport.h"

#include <array>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

class C3DScene;

namespace kelvora
{

/// The entry of surface `index` in the dialogs' surface lists: "index + 1 : name".
std::string SurfaceLabel(int index, const std::string& name);

enum class FieldType
{
  Surface, ///< a surface list; the default is the preselected entry (0 first, 1 second)
  Check,   ///< a check box; default 0 or 1
  Choice,  ///< one of several options; the default is the option's position
  Integer,
  Real,
  Point ///< three coordinates
};

class OperationValues;

struct OperationField
{
  FieldType type = FieldType::Real;
  std::string label;  ///< the dialog's text
  std::string option; ///< the command line's option name, without "--"
  double defaultValue = 0;
  double minimum = std::numeric_limits<double>::lowest();
  double maximum = std::numeric_limits<double>::max();
  /// The minimum itself is refused (a radius must be greater than 0).
  bool exclusiveMinimum = false;
  /// A value inside the range that is refused all the same (0 points of "-1 (all) or at least 1").
  std::optional<double> excludedValue;
  std::vector<std::string> choices;                  ///< Choice: the dialog's texts
  std::vector<std::string> choiceNames;              ///< Choice: the command line's values
  std::optional<std::array<double, 3>> defaultPoint; ///< Point: none means "not given"
  /// Surface: on the command line, the input file at this position when that many files are
  /// given and the option is not (-1: always the default).
  int commandLineFile = -1;
  /// Point: a direction, which cannot be zero.
  bool direction = false;
  /// More explanation for the command line's --help (empty: the label says it all).
  std::string help;
  /// How --help words the default when the command line does not take the dialog's (empty: the
  /// default value), e.g. a choice the command line makes from the data.
  std::string commandLineDefault;
  /// Real: the text of a button beside the box that fills it with a value the scene suggests for
  /// the other fields' values (empty: no button).
  std::string estimateLabel;
  /// Real: computes that value; false (after showing why) when there is none.
  std::function<bool(const C3DScene&, const OperationValues&, double& value)> estimate;
};

/// The values of a parameter set, by option name.
class OperationValues
{
public:
  int surface(const std::string& option) const { return static_cast<int>(number(option)); }
  bool check(const std::string& option) const { return number(option) != 0; }
  int choice(const std::string& option) const { return static_cast<int>(number(option)); }
  int integer(const std::string& option) const { return static_cast<int>(number(option)); }
  double real(const std::string& option) const { return number(option); }
  /// Null when the point was not given.
  const double* point(const std::string& option) const;
  /// Empty when the text was not given.
  std::string text(const std::string& option) const;

  void set(const std::string& option, double value) { numbers_[option] = value; }
  void setPoint(const std::string& option, const std::array<double, 3>& value)
  {
    points_[option] = value;
  }
  void setText(const std::string& option, const std::string& value) { texts_[option] = value; }

private:
  double number(const std::string& option) const;
  std::map<std::string, double> numbers_;
  std::map<std::string, std::array<double, 3>> points_;
  std::map<std::string, std::string> texts_;
};

/// An option of the command line that takes a line of text, such as a folder.
struct TextOption
{
  std::string option;    ///< the option's name, without "--"
  std::string valueName; ///< how the usage line writes the value ("DIR")
  std::string help;      ///< its meaning and default, for --help
  /// The value names a folder that must exist: checked before any input is read.
  bool existingFolder = false;
  /// Why the value is a mistake in the command line (empty: it is not); checked before any
  /// input is read, and a usage error.
  std::function<std::string(const std::string& value)> usageProblem;
  /// Why the file or folder the value names cannot be written (empty: it can); checked before
  /// any input is read, and a failure ("Could not write file VALUE: reason").
  std::function<std::string(const std::string& value)> writeProblem;
};

/// What the command line has of an operation beyond the dialog's fields.
struct CommandLineExtras
{
  /// Options the dialog does not have, read and checked like the fields and listed after them in
  /// --help; their values reach `run` by option name. The dialogs leave them at their defaults
  /// (0 or empty).
  std::vector<OperationField> fields;
  std::vector<TextOption> texts;
  /// A mistake in how the options go together, found before any input is read (empty: none);
  /// `given` tells whether an option, without "--", was on the command line.
  std::function<std::string(const std::function<bool(const std::string&)>& given)> usageProblem;
  /// Called once the input files are loaded, before the run: sets the values that the command
  /// line takes from the data or from other options when they are not given (`given` tells
  /// whether an option, without "--", was on the command line).
  std::function<void(
    const C3DScene&, OperationValues&, const std::function<bool(const std::string&)>& given)>
    chooseDefaults;
  /// The scene index of the result that -o FILE saves when the run adds several (empty function:
  /// several results need a folder). With this, -o prints the paths written instead of the
  /// result names.
  std::function<int(const C3DScene&)> fileResult;
  /// What --help says about -o (empty: the generic text).
  std::string outputHelp;
  /// When the values make the run add several results, what they are ("one surface per
  /// connected region, NAME_connect0, NAME_connect1, ..."): -o then needs a folder, which the
  /// command line says before any work. Empty function or text: one result.
  std::function<std::string(const OperationValues&)> severalResults;
};

struct OperationDescription
{
  std::string name;  ///< command-line name (kebab case)
  std::string title; ///< dialog title; empty for commands without a dialog
  std::string summary;
  std::string note; ///< explanation shown in the dialog
  std::vector<OperationField> fields;
  std::function<bool(C3DScene&, const OperationValues&)> run;
  /// The surface values dialog (or the statistics report) follows on the result.
  bool showsResultStatistics = false;
  /// Picking a surface fills the "low" and "high" fields with its scalar range.
  bool fillsScalarRange = false;
  /// Extra text the command line prints after a successful run (empty function: none).
  std::function<std::string(const C3DScene&)> commandLineReport = {};
  /// Works on every surface of the scene (the command line needs at least one input file).
  bool usesAllSurfaces = false;
  CommandLineExtras commandLine = {};
};

/// The inspection report of the comparison that `values` describe (compare's fields, and its
/// command line's --report, --tolerance and --views when given) on surface `comparedIndex`, which
/// carries the distances: the surfaces, the options used, the tolerance (none unless greater
/// than 0) and the views. The folder is values.text("report").
InspectionReportRequest ComparisonReportRequest(
  const C3DScene& scene, const OperationValues& values, int comparedIndex);

/// The reconstruction's input type for surface `index` as the command line and the dialog pick
/// it: a cloud (no polygons) or a mesh without normals gets the type without normals, anything
/// else `dialogDefault`.
int ReconstructionInputTypeFromData(const C3DScene& scene, int index, int dialogDefault);

/// Every operation with a command-line subcommand, in menu order.
const std::vector<OperationDescription>& operationCatalogue();
/// The operation with this command-line name, or null.
const OperationDescription* findOperation(const std::string& name);
/// The defaults of every field.
OperationValues defaultValues(const OperationDescription& description);
/// Checks a value against the field's range and kind; empty when it fits, otherwise a prompt
/// such as "Please enter an integer between 0 and 1000000." or "Please enter a number greater
/// than 0.".
std::string checkFieldValue(const OperationField& field, double value);
/// The accepted range of an Integer or Real field in words ("0 to 1000000", "greater than 0",
/// "at least 1"); empty when any number is accepted.
std::string rangeText(const OperationField& field);
/// A number as the prompts and help texts write it: integral values in full ("1000000", not
/// "1e+06"), others in the stream's default notation.
std::string formatNumber(double value);

/// Runs `description` on `scene` for a front end that runs it on a copy of its scene: whether it
/// succeeded, and in `failure` the reason when it threw ("there is not enough memory"), in which
/// case the copy may be half changed and must not be taken over.
bool runOperationCatchingFailures(const OperationDescription& description, C3DScene& scene,
  const OperationValues& values, std::string& failure);

} // namespace kelvora
