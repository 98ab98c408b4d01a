// Kelvora: kelvora-cli's subcommands for the processing operations.
#include "OperationCommands.h"

#include "C3DScene.h"
#include "CliCommands.h"
#include "ConsoleOutput.h"
#include "SurfaceStatistics.h"
#include "UserMessage.h"

#include <algorithm>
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

std::optional<double> parseNumber(const std::string& text)
{
  if (text.empty())
  {
    return std::nullopt;
  }
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (errno == ERANGE || end != text.c_str() + text.size() || !std::isfinite(value))
  {
    return std::nullopt;
  }
  return value;
}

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

int usageProblem(const OperationDescription& description, const std::string& problem)
{
  writeError(
    "kelvora-cli: " + problem + "\nUsage: kelvora-cli " + operationUsage(description) + "\n");
  return kUsage;
}

const OperationField* fieldFor(const OperationDescription& description, const std::string& option)
{
  const auto found = std::find_if(description.fields.begin(), description.fields.end(),
    [&option](const OperationField& field) { return field.option == option; });
  return found == description.fields.end() ? nullptr : &*found;
}

bool saveResults(C3DScene& scene, const std::string& output)
{
  const std::vector<int>& results = scene.GetLastResults();
  constexpr bool kApplyActorTransform = true;
  constexpr bool kBinary = true;
  constexpr bool kWriteNormals = true;
  constexpr bool kWriteScalars = true;
  if (results.size() == 1)
  {
    if (scene.SaveSurface(
          results[0], output, kApplyActorTransform, kBinary, kWriteNormals, kWriteScalars))
    {
      return true;
    }
    showError("Could not write file: " + output);
    return false;
  }
  std::error_code error;
  std::filesystem::create_directories(output, error);
  if (error)
  {
    showError("Could not create folder " + output + ": " + error.message());
    return false;
  }
  bool saved = true;
  for (int index : results)
  {
    const std::string path =
      (std::filesystem::path(output) / (scene.GetSurfaceName(index) + kFolderResultExtension))
        .string();
    if (!scene.SaveSurface(
          index, path, kApplyActorTransform, kBinary, kWriteNormals, kWriteScalars))
    {
      showError("Could not write file: " + path);
      saved = false;
    }
  }
  return saved;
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
  if (surfaces > 0)
  {
    usage += surfaces == 1 ? " FILE..." : " FILE FILE...";
  }
  for (const OperationField& field : description.fields)
  {
    switch (field.type)
    {
      case FieldType::Surface:
        usage += " [--" + field.option + " N]";
        break;
      case FieldType::Check:
        usage +=
          field.defaultValue != 0 ? " [--no-" + field.option + "]" : " [--" + field.option + "]";
        break;
      case FieldType::Choice:
        usage += " [--" + field.option + " " + joined(field.choiceNames) + "]";
        break;
      case FieldType::Integer:
        usage += " [--" + field.option + " N]";
        break;
      case FieldType::Real:
        usage += " [--" + field.option + " X]";
        break;
      case FieldType::Point:
        usage += " [--" + field.option + " X,Y,Z]";
        break;
    }
  }
  return usage + " [-o OUT]";
}

//------------------------------------------------------------------------------
int runOperation(const OperationDescription& description, const std::vector<std::string>& arguments)
{
  OperationValues values = defaultValues(description);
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
      output = arguments[++i];
      continue;
    }
    if (argument.size() < 3 || argument.compare(0, 2, "--") != 0)
    {
      files.push_back(argument);
      continue;
    }
    std::string option = argument.substr(2);
    std::optional<std::string> inlineValue;
    if (const auto equals = option.find('='); equals != std::string::npos)
    {
      inlineValue = option.substr(equals + 1);
      option = option.substr(0, equals);
    }
    const OperationField* field = fieldFor(description, option);
    given.insert(option);
    if (!field && option.compare(0, 3, "no-") == 0)
    {
      const OperationField* negated = fieldFor(description, option.substr(3));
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
    if (field->type == FieldType::Check && !inlineValue)
    {
      values.set(field->option, 1);
      continue;
    }
    if (!inlineValue && i + 1 >= arguments.size())
    {
      return usageProblem(description, "--" + option + " needs a value");
    }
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
        values.setPoint(field->option, *point);
        break;
      }
      case FieldType::Surface:
      case FieldType::Check:
      case FieldType::Integer:
      case FieldType::Real:
      {
        const auto number = parseNumber(text);
        OperationField range = *field;
        if (field->type == FieldType::Surface || field->type == FieldType::Check)
        {
          range.type = FieldType::Integer;
          range.minimum = field->type == FieldType::Check ? 0 : -1;
          range.maximum = field->type == FieldType::Check ? 1 : std::numeric_limits<int>::max();
        }
        const std::string problem =
          number ? checkFieldValue(range, *number) : "Please enter a number.";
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
    if (field.commandLineFile >= 0 && !given.count(field.option) &&
      files.size() > static_cast<std::size_t>(field.commandLineFile))
    {
      values.set(field.option, field.commandLineFile);
    }
  }

  C3DScene scene;
  for (const std::string& file : files)
  {
    if (!scene.LoadFile(file))
    {
      showError("Could not read file: " + file);
      return kFailure;
    }
  }
  if (!description.run(scene, values))
  {
    return kFailure;
  }
  for (int index : scene.GetLastResults())
  {
    writeOutput(scene.GetSurfaceName(index) + "\n");
    if (description.showsResultStatistics)
    {
      writeOutput(SurfaceStatisticsText(scene.GetPolyData(index), "\n", "") + "\n");
    }
  }
  if (description.commandLineReport)
  {
    writeOutput(description.commandLineReport(scene));
  }
  if (!output.empty() && !saveResults(scene, output))
  {
    return kFailure;
  }
  return kSuccess;
}

} // namespace kelvora::cli
