// Kelvora: the commands of kelvora-cli.
#pragma once

#include "UserMessage.h" // fileFailure, kReadFailure and kWriteFailure, used by every command

#include <map>
#include <string>
#include <vector>

namespace kelvora::cli
{

/// Exit codes of kelvora-cli.
enum ExitCode : int
{
  kSuccess = 0,
  kFailure = 1,      ///< a file could not be read or written, an operation failed
  kUsage = 2,        ///< the command line was not understood
  kInterrupted = 130 ///< stopped by SIGINT or SIGTERM; no output file was written
};

/// The options every command takes.
constexpr const char* kProgressOption = "--progress";
constexpr const char* kTimingsOption = "--timings";
/// The exit codes, as --help states them.
constexpr const char* kExitCodes =
  "Exit codes: 0 success, 1 failure, 2 bad usage, 130 interrupted (SIGINT or SIGTERM;\n"
  "no output file is written or changed).";

/// Arguments of one command after its name: positional values and the flags that were given.
struct Arguments
{
  std::vector<std::string> positional;
  std::vector<std::string> flags;            ///< e.g. "--binary"
  std::map<std::string, std::string> values; ///< the values of the flags that take one

  bool has(const std::string& flag) const;
};

/// A flag a command accepts and what --help says about it.
struct Flag
{
  std::string name; ///< e.g. "--binary"
  std::string help;
  bool takesValue = false; ///< the next argument is the flag's value ("--radius-factor 2.5")
};

/// One subcommand: its name, the usage line, a one-line summary, the flags it accepts, the number
/// of positional arguments it takes and the function that runs it.
struct Command
{
  std::string name;
  std::string usage;
  std::string summary;
  std::vector<Flag> flags;
  std::size_t minimumPositional = 0;
  std::size_t maximumPositional = 0; ///< 0 means no limit
  int (*run)(const Arguments& arguments) = nullptr;
};

/// The options every command takes (kProgressOption, kTimingsOption), with their help.
std::vector<Flag> commonFlags();

/// The --help lines of the options every command takes, with their defaults.
std::string commonOptionsHelp();

/// Every subcommand, in the order `--help` lists them.
const std::vector<Command>& commands();

/// Runs kelvora-cli with the given arguments (without the program name) and returns the exit code.
/// Results go to the standard output; progress and diagnostic lines (sent to the standard error
/// while it runs) and failures, through the user-message sink, go to the standard error.
/// --progress and --timings are taken anywhere before "--"; after an interrupt request the exit
/// code is kInterrupted.
int runCli(const std::vector<std::string>& arguments);

/// Runs one command line without the options every command takes (see runCli).
int runCommand(const std::vector<std::string>& arguments);

} // namespace kelvora::cli
