// Kelvora: the commands of kelvora-cli.
#pragma once

#include <string>
#include <vector>

namespace kelvora::cli
{

/// Exit codes of kelvora-cli.
enum ExitCode : int
{
  kSuccess = 0,
  kFailure = 1, ///< a file could not be read or written, an operation failed
  kUsage = 2    ///< the command line was not understood
};

/// Arguments of one command after its name: positional values and the flags that were given.
struct Arguments
{
  std::vector<std::string> positional;
  std::vector<std::string> flags; ///< e.g. "--binary"

  bool has(const std::string& flag) const;
};

/// One subcommand: its name, the usage line, a one-line summary, the flags it accepts, the number
/// of positional arguments it takes and the function that runs it.
struct Command
{
  std::string name;
  std::string usage;
  std::string summary;
  std::vector<std::string> flags;
  std::size_t minimumPositional = 0;
  std::size_t maximumPositional = 0; ///< 0 means no limit
  int (*run)(const Arguments& arguments) = nullptr;
};

/// Every subcommand, in the order `--help` lists them.
const std::vector<Command>& commands();

/// Runs kelvora-cli with the given arguments (without the program name) and returns the exit code.
/// Output goes through the console streams, failures through the user-message sink.
int runCli(const std::vector<std::string>& arguments);

} // namespace kelvora::cli
