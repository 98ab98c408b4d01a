// Kelvora: the commands of kelvora-cli.
#include "CliCommands.h"

#include "C3DScene.h"
#include "ConsoleOutput.h"
#include "OperationCommands.h"
#include "SurfaceStatistics.h"
#include "UserMessage.h"

#include <algorithm>

namespace kelvora::cli
{
namespace
{
constexpr const char* kReadFailure = "Could not read file";
constexpr const char* kWriteFailure = "Could not write file";

//------------------------------------------------------------------------------
int runInfo(const Arguments& arguments)
{
  C3DScene scene;
  int result = kSuccess;
  for (const std::string& path : arguments.positional)
  {
    const int first = scene.GetNumberOfSurfaces();
    if (!scene.LoadFile(path))
    {
      showError(std::string(kReadFailure) + ": " + path);
      result = kFailure;
      continue;
    }
    for (int index = first; index < scene.GetNumberOfSurfaces(); ++index)
    {
      writeOutput("Surface: " + scene.GetSurfaceName(index) + " (" + path + ")\n");
      writeOutput(SurfaceStatisticsText(scene.GetPolyData(index), "\n", "") + "\n");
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
  if (!scene.LoadFile(input))
  {
    showError(std::string(kReadFailure) + ": " + input);
    return kFailure;
  }
  constexpr int kFirstSurface = 0;
  constexpr bool kApplyActorTransform = true;
  if (!scene.SaveSurface(kFirstSurface, output, kApplyActorTransform, arguments.has("--binary"),
        arguments.has("--write-normals"), arguments.has("--write-scalars")))
  {
    showError(std::string(kWriteFailure) + ": " + output);
    return kFailure;
  }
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
  text += "\nkelvora-cli --help shows this text. Exit codes: 0 success, 1 failure, 2 bad usage.\n";
  return text;
}

//------------------------------------------------------------------------------
int usageError(const std::string& problem)
{
  writeError("kelvora-cli: " + problem + "\n\n" + usageText());
  return kUsage;
}
} // namespace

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
      { "--binary", "--write-normals", "--write-scalars" }, 2, 2, runConvert },
  };
  return table;
}

//------------------------------------------------------------------------------
int runCli(const std::vector<std::string>& arguments)
{
  if (arguments.empty())
  {
    return usageError("no command given");
  }
  const std::string& name = arguments[0];
  if (name == "--help" || name == "-h" || name == "help")
  {
    writeOutput(usageText());
    return kSuccess;
  }
  if (const OperationDescription* operation = findOperation(name))
  {
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    if (std::find(rest.begin(), rest.end(), "--help") != rest.end() ||
      std::find(rest.begin(), rest.end(), "-h") != rest.end())
    {
      writeOutput(
        "Usage: kelvora-cli " + operationUsage(*operation) + "\n  " + operation->summary + "\n");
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
        writeOutput("Usage: kelvora-cli " + command->usage + "\n  " + command->summary + "\n");
        return kSuccess;
      }
      if (std::find(command->flags.begin(), command->flags.end(), argument) == command->flags.end())
      {
        return usageError("unknown option '" + argument + "' for " + name);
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
    return usageError("wrong number of arguments for " + name);
  }
  return command->run(parsed);
}

} // namespace kelvora::cli
