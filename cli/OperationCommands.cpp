// Kelvora: kelvora-cli's subcommands for the processing operations.
#include "OperationCommands.h"

#include "C3DScene.h"
#include "CliCommands.h"
#include "ConsoleOutput.h"
#include "ConsoleProgress.h"
#include "FileReplacement.h"
#include "OperationOptions.h"
#include "SurfaceFileWriting.h"
#include "SurfaceStatistics.h"
#include "UserMessage.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

namespace kelvora::cli
{
namespace
{
/// Results of several outputs are saved in this format inside the -o folder.
constexpr const char* kFolderResultExtension = ".vtk";

// Accepts only text that is a finite number up to its last character: "2.5" passes, while "2.5mm",
// "inf", "nan" and empty text give no value.
std::optional<double> parseNumber(const std::string& text)
{
  if (text.empty())
  {
    return std::nullopt;
  }
  // strtod reports a range error through errno but does not clear it on success, so an older
  // ERANGE would otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (errno == ERANGE || end != text.c_str() + text.size() || !std::isfinite(value))
  {
    return std::nullopt;
  }
  return value;
}

// Reads "X,Y,Z". The first two parts end at a comma and the third takes all the rest, so "1,2"
// fails for want of a comma and "1,2,3,4" fails because "3,4" is not a number.
std::optional<std::array<double, 3>> parsePoint(const std::string& text)
{
  std::array<double, 3> point{};
  std::size_t start = 0;
  for (std::size_t k = 0; k < 3; ++k)
  {
    const std::size_t comma = k < 2 ? text.find(',', start) : text.size();
    if (comma == std::string::npos)
    {
      return std::nullopt;
    }
    const auto value = parseNumber(text.substr(start, comma - start));
    if (!value)
    {
      return std::nullopt;
    }
    point[k] = *value;
    start = comma + 1;
  }
  return point;
}

std::string joined(const std::vector<std::string>& names)
{
  std::string text;
  for (const std::string& name : names)
  {
    text += (text.empty() ? "" : "|") + name;
  }
  return text;
}

// Returns kUsage so that callers can report the problem and leave in a single return statement.
int usageProblem(const OperationDescription& description, const std::string& problem)
{
  writeError(
    "kelvora-cli: " + problem + "\nUsage: kelvora-cli " + operationUsage(description) + "\n");
  return kUsage;
}

// The pointer refers into the description and is valid only as long as that is. Null means that
// the option is not a text option, and the caller goes on to the operation's fields.
const TextOption* textOptionFor(const OperationDescription& description, const std::string& option)
{
  const auto& texts = description.commandLine.texts;
  const auto found = std::find_if(texts.begin(), texts.end(),
    [&option](const TextOption& text) { return text.option == option; });
  return found == texts.end() ? nullptr : &*found;
}

/// How to save several results.
constexpr const char* kFolderAdvice =
  "give a folder instead (an existing one, or a path without an extension or ending in '/')";

/// Files every result is saved in with -o: one file, or a folder holding NAME.vtk per result.
struct OutputTarget
{
  std::string path;
  bool folder = false;
};

/// Decides before any work is done what -o means: an existing folder, or a path without an
/// extension, is a folder; anything else must be a file in a format we write, in a folder that
/// exists. Returns the exit code of a failure, or kSuccess.
int planOutput(
  const OperationDescription& description, const std::string& output, OutputTarget& target)
{
  namespace fs = std::filesystem;
  target.path = output;
  std::error_code error;
  // The error_code overload does not throw; a path that cannot be examined counts as not being a
  // folder.
  if (fs::is_directory(output, error))
  {
    target.folder = true;
    return kSuccess;
  }
  const fs::path path(output);
  std::string extension = path.extension().string();
  // The extension includes its dot, so "out" gives an empty one and "out." a lone dot; both name a
  // folder. "run.v2" has the extension "v2" and is a folder only if it already exists as one.
  if (extension.size() <= 1)
  {
    // Existing folders were handled above, so whatever exists here is something else and stands in
    // the way of creating the folder.
    if (fs::exists(output, error))
    {
      showError("Could not create folder " + output + ": a file of that name exists");
      return kFailure;
    }
    target.folder = true;
    return kSuccess;
  }
  extension = extension.substr(1);
  // The parameter is unsigned char because tolower is undefined for negative values other than
  // EOF, which a plain char can hold for non-ASCII bytes.
  std::transform(extension.begin(), extension.end(), extension.begin(),
    [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!IsWritableExtension(extension))
  {
    return usageProblem(description,
      "-o " + output + ": unknown extension '" + extension + "' (write " + WritableExtensionList() +
        ", or name a folder)");
  }
  const fs::path parent = path.parent_path();
  // A bare file name such as "out.vtk" has an empty parent, meaning the current folder, which
  // needs no check.
  if (!parent.empty() && !fs::is_directory(parent, error))
  {
    showError(
      fileFailure(kWriteFailure, output, "the folder " + parent.string() + " does not exist"));
    return kFailure;
  }
  return kSuccess;
}

/// Saves the results of the last operation as `target` says and adds the paths written to
/// `written`. A file takes a single result, or the one the operation names for it.
bool saveResults(C3DScene& scene, const OperationDescription& description,
  const OutputTarget& target, std::vector<std::string>& written)
{
  const std::vector<int>& results = scene.GetLastResults();
  constexpr bool kApplyActorTransform = true;
  constexpr bool kBinary = true;
  constexpr bool kWriteNormals = true;
  constexpr bool kWriteScalars = true;
  // -1 means that no single result stands for the file. The operation's own fileResult, if it has
  // one, overrides this choice.
  int fileResult = results.size() == 1 ? results[0] : -1;
  if (description.commandLine.fileResult)
  {
    fileResult = description.commandLine.fileResult(scene);
  }
  // A folder target skips this branch even for a single result, which is then saved under its
  // surface name like several would be.
  if (fileResult >= 0 && !target.folder)
  {
    if (scene.SaveSurface(
          fileResult, target.path, kApplyActorTransform, kBinary, kWriteNormals, kWriteScalars))
    {
      written.push_back(target.path);
      return true;
    }
    showError(fileFailure(kWriteFailure, target.path, scene.GetLastFileError()));
    return false;
  }
  std::error_code error;
  // Missing parent folders are created as well, and a folder that already exists is not an error.
  std::filesystem::create_directories(target.path, error);
  if (error)
  {
    showError("Could not create folder " + target.path + ": " + error.message());
    return false;
  }
  bool saved = true;
  for (int index : results)
  {
    const std::string path =
      (std::filesystem::path(target.path) / (scene.GetSurfaceName(index) + kFolderResultExtension))
        .string();
    if (!scene.SaveSurface(
          index, path, kApplyActorTransform, kBinary, kWriteNormals, kWriteScalars))
    {
      showError(fileFailure(kWriteFailure, path, scene.GetLastFileError()));
      // One failed file does not stop the others from being saved, but it makes the whole save
      // count as failed.
      saved = false;
      continue;
    }
    written.push_back(path);
  }
  return saved;
}

/// The number of input files the operation needs with these values: one more than the highest
/// surface index it will use.
std::size_t filesNeeded(const OperationDescription& description, const OperationValues& values)
{
  // Surface values are zero-based: a field set to 2 needs three files. An operation on all
  // surfaces needs at least one, even without a surface field.
  std::size_t needed = description.usesAllSurfaces ? 1 : 0;
  for (const OperationField& field : description.fields)
  {
    if (field.type == FieldType::Surface)
    {
      needed = std::max(needed, static_cast<std::size_t>(values.surface(field.option)) + 1);
    }
  }
  return needed;
}
} // namespace

//------------------------------------------------------------------------------
std::string operationUsage(const OperationDescription& description)
{
  std::string usage = description.name;
  int surfaces = 0;
  for (const OperationField& field : description.fields)
  {
    surfaces += field.type == FieldType::Surface ? 1 : 0;
  }
  if (surfaces > 0 || description.usesAllSurfaces)
  {
    usage += surfaces > 1 ? " FILE FILE..." : " FILE...";
  }
  for (const OperationField& field : allFields(description))
  {
    usage += isRequired(field) ? " " + optionSyntax(field, OptionStyle::CommandLine)
                               : " [" + optionSyntax(field, OptionStyle::CommandLine) + "]";
  }
  for (const TextOption& text : description.commandLine.texts)
  {
    // Text options are shown in brackets, as optional, whatever the operation checks about them
    // later.
    usage += " [--" + text.option + " " + text.valueName + "]";
  }
  return usage + " [-o OUT]";
}

//------------------------------------------------------------------------------
std::string operationHelp(const OperationDescription& description)
{
  std::vector<OptionRow> rows = optionRows(description, OptionStyle::CommandLine);
  rows.emplace_back("-o OUT",
    description.commandLine.outputHelp.empty()
      ? "save the results: a file in the format of its extension for one result; an existing "
        "folder, or a path without an extension, gets NAME.vtk for every result"
      : description.commandLine.outputHelp);
  for (const Flag& flag : commonFlags())
  {
    rows.emplace_back(flag.name, flag.help);
  }
  std::string text =
    "Usage: kelvora-cli " + operationUsage(description) + "\n  " + description.summary + "\n";
  if (!description.note.empty())
  {
    text += "  " + description.note + "\n";
  }
  text += "\nOptions:\n" + optionTable(rows);
  text += "\nThe names of the added or replaced surfaces (and any report) go to standard output;\n"
          "messages go to standard error.\n" +
    std::string(kExitCodes) + "\n";
  return text;
}

//------------------------------------------------------------------------------
int runOperation(const OperationDescription& description, const std::vector<std::string>& arguments)
{
  // Starts from the defaults and lets the command line overwrite them. Everything that can be
  // checked without the surfaces is checked before the scene loads the first file, so a mistyped
  // option costs no loading or computing time.
  OperationValues values = defaultValues(description);
  // Names of the options typed, without dashes or value. A default and a typed value look alike in
  // `values`, so this set is what tells them apart later on.
  std::set<std::string> given;
  std::vector<std::string> files;
  std::string output;
  for (std::size_t i = 0; i < arguments.size(); ++i)
  {
    std::string argument = arguments[i];
    if (argument == "-o" || argument == "--output")
    {
      if (i + 1 >= arguments.size())
      {
        return usageProblem(description, "-o needs a file or folder");
      }
      // Moves past the value so that the loop does not take it for an input file. If -o is
      // repeated, the last one counts.
      output = arguments[++i];
      if (output.empty())
      {
        return usageProblem(description, "-o needs a file or folder name, not an empty one");
      }
      continue;
    }
    // Whatever does not start with "--" and at least one more character is an input file, so "-x"
    // and a lone "--" are too. Their order is kept, since the surface fields refer to files by
    // position.
    if (argument.size() < 3 || argument.compare(0, 2, "--") != 0)
    {
      files.push_back(argument);
      continue;
    }
    std::string option = argument.substr(2);
    std::optional<std::string> inlineValue;
    // Splits at the first '=' only, so the value may contain more of them: "--name=a=b" gives the
    // option "name" and the value "a=b".
    if (const auto equals = option.find('='); equals != std::string::npos)
    {
      inlineValue = option.substr(equals + 1);
      option = option.substr(0, equals);
    }
    given.insert(option);
    if (const TextOption* text = textOptionFor(description, option))
    {
      if (!inlineValue && i + 1 >= arguments.size())
      {
        return usageProblem(description, "--" + option + " needs " + text->valueName);
      }
      // An inline value leaves the next argument alone; otherwise that argument is consumed,
      // whatever it starts with.
      const std::string value = inlineValue ? *inlineValue : arguments[++i];
      if (value.empty())
      {
        return usageProblem(description, "--" + option + " needs " + text->valueName);
      }
      std::error_code error;
      if (text->existingFolder && !std::filesystem::is_directory(value, error))
      {
        // Said once, before any input is read.
        showError(
          "The folder " + value + " given with --" + option + " does not exist or is not a folder");
        return kFailure;
      }
      // The operation's own check returns an empty string when the value is acceptable.
      if (text->usageProblem)
      {
        const std::string problem = text->usageProblem(value);
        if (!problem.empty())
        {
          return usageProblem(description, "--" + option + " " + value + ": " + problem);
        }
      }
      values.setText(text->option, value);
      continue;
    }
    const OperationField* field = findField(description, option);
    // Tried only after the full name was not found, so an option whose own name starts with "no-"
    // keeps its meaning. The prefix works for Check fields without a value; "--no-name=1" falls
    // through to the unknown option message.
    if (!field && option.compare(0, 3, "no-") == 0)
    {
      const OperationField* negated = findField(description, option.substr(3));
      if (negated && negated->type == FieldType::Check && !inlineValue)
      {
        values.set(negated->option, 0);
        continue;
      }
    }
    if (!field)
    {
      return usageProblem(description, "unknown option '" + argument + "' for " + description.name);
    }
    // A bare Check option means 1. With "=", as in "--name=0", it goes on to the number parsing
    // below, and it never takes the next argument as its value.
    if (field->type == FieldType::Check && !inlineValue)
    {
      values.set(field->option, 1);
      continue;
    }
    if (!inlineValue && i + 1 >= arguments.size())
    {
      return usageProblem(description, "--" + option + " needs a value");
    }
    // The next argument is taken even when it starts with a dash, which is what lets "--name -1.5"
    // pass a negative number.
    const std::string text = inlineValue ? *inlineValue : arguments[++i];
    switch (field->type)
    {
      case FieldType::Choice:
      {
        const auto& names = field->choiceNames;
        const auto found = std::find(names.begin(), names.end(), text);
        if (found == names.end())
        {
          return usageProblem(
            description, "--" + option + " takes one of " + joined(names) + ", not '" + text + "'");
        }
        // A choice is stored as its position in choiceNames: the third name becomes 2.
        values.set(field->option, static_cast<double>(found - names.begin()));
        break;
      }
      case FieldType::Point:
      {
        const auto point = parsePoint(text);
        if (!point)
        {
          return usageProblem(description, "--" + option + " takes X,Y,Z, not '" + text + "'");
        }
        // A zero vector points nowhere, so fields that hold a direction refuse it, while ordinary
        // points may be the origin.
        if (field->direction && (*point)[0] == 0 && (*point)[1] == 0 && (*point)[2] == 0)
        {
          return usageProblem(description, "--" + option + " must not be zero");
        }
        values.setPoint(field->option, *point);
        break;
      }
      case FieldType::Surface:
      case FieldType::Check:
      case FieldType::Integer:
      case FieldType::Real:
      {
        const auto number = parseNumber(text);
        // Text that is not a number is passed on as NaN, so that checkOptionValue words the
        // message for it too. Reading *number below relies on NaN being reported as a problem.
        const std::string problem = checkOptionValue(*field, number ? *number : std::nan(""));
        if (!problem.empty())
        {
          return usageProblem(description, "--" + option + " " + text + ": " + problem);
        }
        values.set(field->option, *number);
        break;
      }
    }
  }

  for (const OperationField& field : description.fields)
  {
    // A surface field that was not typed takes the file at its own position if there is one. With
    // commandLineFile 1, two files select surface 1, while a single file leaves the default in
    // place.
    if (field.commandLineFile >= 0 && !given.count(field.option) &&
      files.size() > static_cast<std::size_t>(field.commandLineFile))
    {
      values.set(field.option, field.commandLineFile);
    }
    if (isRequired(field) && !values.point(field.option))
    {
      return usageProblem(
        description, description.name + " needs " + optionSyntax(field, OptionStyle::CommandLine));
    }
  }
  if (description.commandLine.usageProblem)
  {
    // The operation gets a way to ask which options were typed, so that it can judge combinations
    // and not just single values.
    const std::string problem = description.commandLine.usageProblem(
      [&given](const std::string& option) { return given.count(option) > 0; });
    if (!problem.empty())
    {
      return usageProblem(description, problem);
    }
  }
  // Counted after the loop above, which may still change the surface indices that decide the
  // number of files.
  const std::size_t needed = filesNeeded(description, values);
  if (files.size() < needed)
  {
    return usageProblem(description,
      files.empty() ? "no input file given"
                    : description.name + " needs " + std::to_string(needed) +
          " input files here, not " + std::to_string(files.size()));
  }
  OutputTarget target;
  if (!output.empty())
  {
    // Settles the meaning of -o before the work starts, so that a wrong path does not surface only
    // after a long run. The folder itself is created later, when results are saved.
    if (const int planned = planOutput(description, output, target); planned != kSuccess)
    {
      return planned;
    }
    // A non-empty text describes why these values lead to several results. One file cannot hold
    // them unless the operation names the result that goes into it.
    const std::string several = description.commandLine.severalResults
      ? description.commandLine.severalResults(values)
      : std::string();
    if (!target.folder && !description.commandLine.fileResult && !several.empty())
    {
      return usageProblem(description,
        "-o " + output + " names one file, but " + description.name +
          " gives several results here (" + several + "); " + kFolderAdvice);
    }
  }

  // Said once, before any input is read: a place the results cannot be written to.
  for (const TextOption& text : description.commandLine.texts)
  {
    const std::string value = values.text(text.option);
    if (text.writeProblem && !value.empty())
    {
      if (const std::string problem = text.writeProblem(value); !problem.empty())
      {
        showError(fileFailure(kWriteFailure, value, problem));
        return kFailure;
      }
    }
  }

  C3DScene scene;
  // The callback looks up the drawing bar on each call, so it can be set whether or not a bar
  // exists; without one it does nothing.
  scene.SetProgressCallback(progressCallback());
  for (const std::string& file : files)
  {
    // Files load in command-line order, matching the positions that the surface fields were given
    // above. The first failure ends the command before the operation runs.
    if (!scene.LoadFile(file))
    {
      showError(fileFailure(kReadFailure, file, scene.GetLastFileError()));
      return kFailure;
    }
  }
  if (description.commandLine.chooseDefaults)
  {
    // Runs after loading because these defaults can depend on the surfaces. `given` lets the
    // operation see which values the user typed.
    description.commandLine.chooseDefaults(
      scene, values, [&given](const std::string& option) { return given.count(option) > 0; });
  }
  const bool done = description.run(scene, values);
  // A stopped filter leaves an incomplete result: nothing of it is printed or saved.
  if (interruptRequested())
  {
    return kInterrupted;
  }
  // Tested after the interrupt, so a stopped run exits with kInterrupted even when the operation
  // also reports failure.
  if (!done)
  {
    return kFailure;
  }
  // Operations that name the result a file takes print the paths they write instead.
  const bool printPaths = !output.empty() && description.commandLine.fileResult;
  // The list is empty when paths are printed instead, so standard output carries either surface
  // names or file paths, not both.
  for (int index : printPaths ? std::vector<int>{} : scene.GetLastResults())
  {
    writeResult(scene.GetSurfaceName(index) + "\n");
    if (description.showsResultStatistics)
    {
      writeResult(SurfaceStatisticsText(scene.GetPolyData(index), "\n", "") + "\n");
    }
  }
  if (description.commandLineReport)
  {
    writeResult(description.commandLineReport(scene));
  }
  if (output.empty())
  {
    return kSuccess;
  }
  // Several results that the catalogue did not foresee still need a folder; nothing is saved.
  const std::vector<int>& results = scene.GetLastResults();
  // Repeats the earlier check with the real number of results, which is known only now. The names
  // were already printed above, but no file has been written at this point.
  if (!target.folder && !description.commandLine.fileResult && results.size() > 1)
  {
    std::string names;
    for (int index : results)
    {
      names += (names.empty() ? "" : ", ") + scene.GetSurfaceName(index);
    }
    return usageProblem(description,
      "-o " + output + " names one file, but the run gave " + std::to_string(results.size()) +
        " results (" + names + "); " + kFolderAdvice);
  }
  std::vector<std::string> written;
  const bool saved = saveResults(scene, description, target, written);
  // `written` holds only the files that were saved, so after a partial failure the paths that
  // succeeded are still printed before kFailure is returned.
  for (const std::string& path : printPaths ? written : std::vector<std::string>{})
  {
    writeResult(path + "\n");
  }
  return saved ? kSuccess : kFailure;
}

} // namespace kelvora::cli
