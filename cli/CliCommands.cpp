// Kelvora: the commands of kelvora-cli.
#include "CliCommands.h"

#include "C3DScene.h"
#include "CMRFReconstructionParameters.h"
#include "ConsoleOutput.h"
#include "DistanceFieldStage.h"
#include "OperationCommands.h"
#include "PathFunctions.h"
#include "SurfaceStatistics.h"
#include "UserMessage.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kelvora::cli
{
namespace
{
//------------------------------------------------------------------------------
// Loads `path` into the scene, or reports "Could not read file PATH: REASON" and returns false.
bool loadOrReport(C3DScene& scene, const std::string& path)
{
  if (scene.LoadFile(path))
  {
    return true;
  }
  showError(fileFailure(kReadFailure, path, scene.GetLastFileError()));
  return false;
}

//------------------------------------------------------------------------------
int runInfo(const Arguments& arguments)
{
  C3DScene scene;
  int result = kSuccess;
  for (const std::string& path : arguments.positional)
  {
    const int first = scene.GetNumberOfSurfaces();
    if (!loadOrReport(scene, path))
    {
      result = kFailure;
      continue;
    }
    for (int index = first; index < scene.GetNumberOfSurfaces(); ++index)
    {
      writeResult("Surface: " + scene.GetSurfaceName(index) + " (" + path + ")\n");
      writeResult(SurfaceStatisticsText(scene.GetPolyData(index), "\n", "") + "\n");
    }
  }
  return result;
}

//------------------------------------------------------------------------------
int runConvert(const Arguments& arguments)
{
  const std::string& input = arguments.positional[0];
  const std::string& output = arguments.positional[1];
  C3DScene scene;
  if (!loadOrReport(scene, input))
  {
    return kFailure;
  }
  constexpr int kFirstSurface = 0;
  constexpr bool kApplyActorTransform = true;
  if (!scene.SaveSurface(kFirstSurface, output, kApplyActorTransform, arguments.has("--binary"),
        arguments.has("--write-normals"), arguments.has("--write-scalars")))
  {
    showError(fileFailure(kWriteFailure, output, scene.GetLastFileError()));
    return kFailure;
  }
  return kSuccess;
}

//------------------------------------------------------------------------------
int runAverageEdgeLength(const Arguments& arguments)
{
  const std::string& input = arguments.positional[0];
  C3DScene scene;
  if (!loadOrReport(scene, input))
  {
    return kFailure;
  }
  constexpr int kFirstSurface = 0;
  double length = 0;
  if (!scene.EstimateAverageEdgeLength(kFirstSurface, length))
  {
    return kFailure;
  }
  // The shortest text that reads back as the same number, so that it can be passed on to
  // "remesh --edge-length" unchanged.
  char text[64];
  const auto written = std::to_chars(std::begin(text), std::end(text), length);
  writeResult(std::string(text, written.ptr) + "\n");
  return kSuccess;
}

//------------------------------------------------------------------------------
int runEstimatePCAParameters(const Arguments& arguments)
{
  constexpr double kDefaultRadiusFactor = 2.5;
  double radiusFactor = kDefaultRadiusFactor;
  if (const auto given = arguments.values.find("--radius-factor"); given != arguments.values.end())
  {
    const std::string& text = given->second;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), radiusFactor);
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() ||
      !std::isfinite(radiusFactor) || radiusFactor <= 0)
    {
      writeError("kelvora-cli: --radius-factor " + text +
        ": please enter a number greater than 0.\nUsage: kelvora-cli estimate-pca-parameters "
        "FILE [--radius-factor F]\n");
      return kUsage;
    }
  }
  const std::string& input = arguments.positional[0];
  C3DScene scene;
  if (!loadOrReport(scene, input))
  {
    return kFailure;
  }
  constexpr int kFirstSurface = 0;
  double searchRadius = 0;
  double planeDistance = 0;
  int componentSize = 0;
  double neighbourDistance = 0;
  if (!scene.EstimatePCAParameters(
        kFirstSurface, radiusFactor, searchRadius, planeDistance, componentSize, neighbourDistance))
  {
    return kFailure;
  }
  // Each line names the pca-normals option the value is for, with the shortest text that reads
  // back as the same number.
  const auto line = [](const char* option, double value)
  {
    char text[64];
    const auto written = std::to_chars(std::begin(text), std::end(text), value);
    return std::string(option) + " " + std::string(text, written.ptr) + "\n";
  };
  writeResult(line("search-radius", searchRadius) + line("max-plane-distance", planeDistance) +
    "min-component-size " + std::to_string(componentSize) + "\n" +
    line("max-neighbour-distance", neighbourDistance));
  return kSuccess;
}

//------------------------------------------------------------------------------
int runDistanceField(const Arguments& arguments)
{
  const std::string usage =
    "Usage: kelvora-cli distance-field CLOUD [--cell-size S] -o FIELD.vti\n";
  double cellSize = 0;
  if (const auto given = arguments.values.find("--cell-size"); given != arguments.values.end())
  {
    const std::string& text = given->second;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), cellSize);
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() ||
      !std::isfinite(cellSize) || cellSize < 0)
    {
      writeError("kelvora-cli: --cell-size " + text +
        ": please enter 0 (adaptive) or a number greater than 0.\n" + usage);
      return kUsage;
    }
  }
  const auto outputGiven = arguments.values.find("-o");
  if (outputGiven == arguments.values.end() || outputGiven->second.empty())
  {
    writeError("kelvora-cli: distance-field needs an output file: -o FIELD.vti\n" + usage);
    return kUsage;
  }
  const std::string& output = outputGiven->second;
  if (fileExtension(output) != "vti")
  {
    writeError("kelvora-cli: " + output +
      ": the field is written as XML image data, so the file name must end in .vti\n" + usage);
    return kUsage;
  }

  const std::string& input = arguments.positional[0];
  C3DScene scene;
  if (!loadOrReport(scene, input))
  {
    return kFailure;
  }
  constexpr int kFirstSurface = 0;
  CMRFReconstructionParameters parameters;
  // No stage files: the field is the only thing written.
  parameters.DiagnosticsLevel = 0;
  parameters.CacheTag.clear();
  DistanceField field;
  std::string message;
  if (!ComputeDistanceFieldOfCloud(
        parameters, scene.GetPolyData(kFirstSurface), cellSize, field, message))
  {
    showError("Could not compute the distance field of " + input + ": " + message);
    return kFailure;
  }
  // The regularisation of the field (--regularise, --prior, --optimiser) goes here, between the
  // measured field and the file.
  std::string reason;
  if (!WriteDistanceFieldFile(field, output, reason))
  {
    showError(fileFailure(kWriteFailure, output, reason));
    return kFailure;
  }
  writeResult(output + "\n");
  return kSuccess;
}

//------------------------------------------------------------------------------
std::string usageText()
{
  std::string text = "Usage: kelvora-cli COMMAND [ARGUMENTS...]\n\nCommands:\n";
  for (const Command& command : commands())
  {
    text += "  " + command.usage + "\n      " + command.summary + "\n";
  }
  text +=
    "\nProcessing commands (input files become surfaces 0, 1, ...; options default to the\n"
    "desktop program's dialog values; the names of added or replaced surfaces are printed):\n";
  for (const OperationDescription& operation : operationCatalogue())
  {
    text += "  " + operationUsage(operation) + "\n      " + operation.summary + "\n";
  }
  text +=
    "\nkelvora-cli --help shows this text; kelvora-cli COMMAND --help shows the options of a\n"
    "command with their defaults and ranges. Results go to standard output, messages to\n"
    "standard error. Exit codes: 0 success, 1 failure, 2 bad usage.\n";
  return text;
}

//------------------------------------------------------------------------------
int usageError(const std::string& problem)
{
  writeError("kelvora-cli: " + problem + "\n\n" + usageText());
  return kUsage;
}

//------------------------------------------------------------------------------
int commandUsageError(const Command& command, const std::string& problem)
{
  writeError("kelvora-cli: " + problem + "\nUsage: kelvora-cli " + command.usage + "\n");
  return kUsage;
}

//------------------------------------------------------------------------------
std::string commandHelp(const Command& command)
{
  std::string text = "Usage: kelvora-cli " + command.usage + "\n  " + command.summary + "\n";
  if (!command.flags.empty())
  {
    text += "\nOptions:\n";
    for (const Flag& flag : command.flags)
    {
      text += "  " + flag.name + (flag.takesValue ? " VALUE" : "") + "\n      " + flag.help + "\n";
    }
  }
  return text;
}

/// Sends diagnostic lines to the standard error while kelvora-cli runs, so that the standard
/// output holds only results.
class DiagnosticsToError
{
public:
  DiagnosticsToError()
    : previous_(setDiagnosticsToError(true))
  {
  }
  ~DiagnosticsToError() { setDiagnosticsToError(previous_); }
  DiagnosticsToError(const DiagnosticsToError&) = delete;
  DiagnosticsToError& operator=(const DiagnosticsToError&) = delete;

private:
  bool previous_;
};
} // namespace

//------------------------------------------------------------------------------
std::string fileFailure(const char* failure, const std::string& path, const std::string& reason)
{
  return std::string(failure) + " " + path + (reason.empty() ? "" : ": " + reason);
}

//------------------------------------------------------------------------------
bool Arguments::has(const std::string& flag) const
{
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

//------------------------------------------------------------------------------
const std::vector<Command>& commands()
{
  static const std::vector<Command> table = {
    { "info", "info FILE...",
      "Loads each file and prints its statistics report (counts, scalars, bounds, volume).", {}, 1,
      0, runInfo },
    { "convert", "convert IN OUT [--binary] [--write-normals] [--write-scalars]",
      "Loads IN and saves it as OUT in the format of OUT's extension (binary STL with --binary).",
      { { "--binary", "STL only: write binary STL (default off: ASCII)" },
        { "--write-normals", "point tables (.txt) only: add the point normals (default off)" },
        { "--write-scalars", "point tables (.txt) only: add the point scalars (default off)" } },
      2, 2, runConvert },
    { "average-edge-length", "average-edge-length FILE",
      "Prints the average edge length of the surface in FILE (what remesh --edge-length 0 uses).",
      {}, 1, 1, runAverageEdgeLength },
    { "estimate-pca-parameters", "estimate-pca-parameters FILE [--radius-factor F]",
      "Prints the four manual lengths of pca-normals measured on the cloud in FILE, one per line "
      "after the option name they are for.",
      { { "--radius-factor",
        "the search radius is the mean neighbour distance times VALUE (default "
        "2.5, greater than 0)",
        true } },
      1, 1, runEstimatePCAParameters },
    { "distance-field", "distance-field CLOUD [--cell-size S] -o FIELD.vti",
      "Computes the signed distance field of the point cloud in CLOUD (its own normals, or normals "
      "estimated and oriented when it has none; positive outside for inward normals) and writes "
      "it with its weights as XML image data; prints FIELD.vti.",
      { { "--cell-size",
          "voxel spacing, at most VALUE (default 0: the adaptive smallest cell size, twice the "
          "mean neighbour distance; 0 or greater)",
          true },
        { "-o", "the .vti file to write (required)", true } },
      1, 1, runDistanceField },
  };
  return table;
}

//------------------------------------------------------------------------------
int runCli(const std::vector<std::string>& arguments)
{
  const DiagnosticsToError diagnostics;
  if (arguments.empty())
  {
    return usageError("no command given");
  }
  const std::string& name = arguments[0];
  if (name == "--help" || name == "-h" || name == "help")
  {
    writeResult(usageText());
    return kSuccess;
  }
  if (const OperationDescription* operation = findOperation(name))
  {
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    if (std::find(rest.begin(), rest.end(), "--help") != rest.end() ||
      std::find(rest.begin(), rest.end(), "-h") != rest.end())
    {
      writeResult(operationHelp(*operation));
      return kSuccess;
    }
    return runOperation(*operation, rest);
  }
  const auto& table = commands();
  const auto command =
    std::find_if(table.begin(), table.end(), [&name](const Command& c) { return c.name == name; });
  if (command == table.end())
  {
    return usageError("unknown command '" + name + "'");
  }

  Arguments parsed;
  bool optionsEnded = false;
  for (std::size_t i = 1; i < arguments.size(); ++i)
  {
    const std::string& argument = arguments[i];
    if (!optionsEnded && argument == "--")
    {
      optionsEnded = true;
    }
    else if (!optionsEnded && argument.size() > 1 && argument[0] == '-')
    {
      if (argument == "--help" || argument == "-h")
      {
        writeResult(commandHelp(*command));
        return kSuccess;
      }
      const auto flag = std::find_if(command->flags.begin(), command->flags.end(),
        [&argument](const Flag& f) { return f.name == argument; });
      if (flag == command->flags.end())
      {
        return commandUsageError(*command, "unknown option '" + argument + "' for " + name);
      }
      if (flag->takesValue)
      {
        if (i + 1 >= arguments.size())
        {
          return commandUsageError(*command, argument + " needs a value");
        }
        parsed.values[argument] = arguments[++i];
      }
      parsed.flags.push_back(argument);
    }
    else
    {
      parsed.positional.push_back(argument);
    }
  }
  const std::size_t count = parsed.positional.size();
  if (count < command->minimumPositional ||
    (command->maximumPositional != 0 && count > command->maximumPositional))
  {
    return commandUsageError(*command,
      count < command->minimumPositional ? "too few arguments for " + name
                                         : "too many arguments for " + name);
  }
  return command->run(parsed);
}

} // namespace kelvora::cli
