// Kelvora: kelvora.Scene, with one method per catalogue operation.
#include "PythonOperations.h"

#include "C3DScene.h"
#include "FileReplacement.h"
#include "OperationCatalogue.h"
#include "OperationOptions.h"
#include "PythonLog.h"
#include "SurfaceArrays.h"
#include "UserMessage.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <vtkPolyData.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace py = pybind11;

namespace kelvora::python
{
namespace
{
/// How often a running operation looks for Ctrl-C and passes its progress on while no progress
/// arrives.
constexpr std::chrono::milliseconds kPollPeriod{ 50 };

/// The keyword argument of every operation that receives the progress.
constexpr const char* kProgressArgument = "progress";

/// A scene of the module. `busy` is set while an operation runs on a working copy of it, with the
/// interpreter free for other threads: the scene is not to change meanwhile.
struct Scene
{
  std::unique_ptr<C3DScene> scene = makeScene();
  // Read and written with the GIL held, which is why it needs no lock of its own.
  bool busy = false;
};

/// Operations run one at a time in the process: the stop request and the console are shared.
std::mutex& runMutex()
{
  static std::mutex mutex;
  return mutex;
}

/// Set while this thread runs an operation (and its progress callback may be called).
thread_local bool runningHere = false;

// Called first by the methods that change the scene: running an operation, adding, loading and
// removing.
void checkIdle(const Scene& scene)
{
  if (scene.busy)
  {
    throw std::runtime_error("the scene is running an operation; it cannot change meanwhile");
  }
}

// Zero is handled apart because its index range would end at -1. A count of 3 gives "the scene has
// 3 surfaces (indices 0 to 2)".
std::string surfaceCount(int count)
{
  if (count == 0)
  {
    return "the scene has no surfaces";
  }
  return "the scene has " + std::to_string(count) + (count == 1 ? " surface" : " surfaces") +
    " (indices 0 to " + std::to_string(count - 1) + ")";
}

/// A real default as Python writes it: "10.0", "0.001", "1e-08".
std::string pythonReal(double value)
{
  std::string text = formatNumber(value);
  // A text with a point or an exponent already reads as a real in Python, and the "n" leaves "inf"
  // and "nan" alone; only a text such as "10" gets ".0" appended.
  if (text.find_first_of(".eEn") == std::string::npos)
  {
    text += ".0";
  }
  return text;
}

/// The default of a keyword argument in the signature; empty when the argument is required.
std::string signatureDefault(const OperationField& field)
{
  if (!field.commandLineDefault.empty())
  {
    return "None"; // chosen from the data and the other arguments
  }
  switch (field.type)
  {
    case FieldType::Surface:
    case FieldType::Integer:
      return formatNumber(field.defaultValue);
    case FieldType::Check:
      return field.defaultValue != 0 ? "True" : "False";
    case FieldType::Choice:
      // The default of a choice is stored as an index into choiceNames; at() throws for an index
      // beyond the list.
      return "'" + field.choiceNames.at(static_cast<std::size_t>(field.defaultValue)) + "'";
    case FieldType::Real:
      return pythonReal(field.defaultValue);
    case FieldType::Point:
    {
      if (!field.defaultPoint)
      {
        // The empty text makes signature() write the argument without "=", which marks it as
        // required.
        return {};
      }
      const auto& p = *field.defaultPoint;
      return "(" + pythonReal(p[0]) + ", " + pythonReal(p[1]) + ", " + pythonReal(p[2]) + ")";
    }
  }
  return {};
}

// Builds the line that Python shows as the call signature. Surface fields come before the "*" and
// may be given by position; everything after it is keyword only, matching the way valuesOfCall
// assigns positional arguments.
std::string signature(const OperationDescription& description)
{
  std::string text = methodName(description) + "($self";
  for (const OperationField& field : description.fields)
  {
    if (field.type == FieldType::Surface)
    {
      text += ", " + optionName(field.option, OptionStyle::Python) + "=" + signatureDefault(field);
    }
  }
  text += ", *";
  for (const OperationField& field : allFields(description))
  {
    // Surface fields were already written before the "*"; a second entry would repeat the name.
    if (field.type == FieldType::Surface)
    {
      continue;
    }
    const std::string value = signatureDefault(field);
    text +=
      ", " + optionName(field.option, OptionStyle::Python) + (value.empty() ? "" : "=" + value);
  }
  for (const TextOption& option : description.commandLine.texts)
  {
    // Text options are optional throughout: valuesOfCall looks for missing values among the fields
    // only.
    text += ", " + optionName(option.option, OptionStyle::Python) + "=None";
  }
  return text + ", " + kProgressArgument + "=None)";
}

/// The field or text option a keyword argument names.
struct Argument
{
  // At most one of the two pointers is set; both null means that the name is unknown.
  const OperationField* field = nullptr;
  const TextOption* text = nullptr;
};

// The result points into `fields` and `description`, so both must outlive it. Fields are searched
// first and win over a text option of the same name.
Argument findArgument(const OperationDescription& description,
  const std::vector<OperationField>& fields, const std::string& name)
{
  for (const OperationField& field : fields)
  {
    if (optionName(field.option, OptionStyle::Python) == name)
    {
      return { &field, nullptr };
    }
  }
  for (const TextOption& text : description.commandLine.texts)
  {
    if (optionName(text.option, OptionStyle::Python) == name)
    {
      return { nullptr, &text };
    }
  }
  return {};
}

// Python's bool is a subclass of int, so True would pass as the number 1 without this test. Only
// NumPy values without dimensions count; an array of booleans does not.
bool isBool(const py::handle& value)
{
  if (py::isinstance<py::bool_>(value))
  {
    return true;
  }
  // NumPy's booleans are no Python bools.
  return py::hasattr(value, "dtype") && py::hasattr(value, "item") &&
    py::str(value.attr("dtype").attr("kind")).cast<std::string>() == "b" &&
    py::len(value.attr("shape")) == 0;
}

/// A number given for an Integer, Real or Surface field; TypeError for anything that is none.
double numberArgument(const py::handle& value, const OperationField& field, const std::string& what)
{
  const bool integral = field.type != FieldType::Real;
  // Accepts whatever offers __index__, such as Python ints and NumPy integers. An Integer or
  // Surface field has no other way in, so 2.0 is refused there, while a Real field takes 2 as well
  // as 2.0.
  if (!isBool(value) && PyIndex_Check(value.ptr()))
  {
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index)
    {
      throw py::error_already_set();
    }
    const double number = PyLong_AsDouble(index.ptr());
    // -1.0 is both a legal result and the error mark, so only PyErr_Occurred tells them apart.
    if (number == -1.0 && PyErr_Occurred())
    {
      // Too large for a double: out of every range.
      PyErr_Clear();
      // Keeps the sign: 10**400 becomes +infinity and -10**400 becomes -infinity, which
      // setArgument then hands to checkOptionValue like any other number.
      return std::copysign(HUGE_VAL, py::int_(index) < py::int_(0) ? -1.0 : 1.0);
    }
    return number;
  }
  // Reached by Real fields for floats and for objects that convert through __float__. An exception
  // raised by that conversion is passed on as it is.
  if (!integral && !isBool(value) &&
    (PyFloat_Check(value.ptr()) || py::hasattr(value, "__float__")) &&
    !py::isinstance<py::str>(value))
  {
    const double number = PyFloat_AsDouble(value.ptr());
    if (number == -1.0 && PyErr_Occurred())
    {
      throw py::error_already_set();
    }
    return number;
  }
  throw py::type_error(what + " must be " + (integral ? "an integer" : "a number") + ", not " +
    py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
}

// Checks in this order: convertible to numbers (TypeError), exactly three of them, all finite, and
// not all zero for a direction (ValueError each).
std::array<double, 3> pointArgument(
  const py::handle& value, const OperationField& field, const std::string& what)
{
  py::array_t<double> array;
  try
  {
    // Lists, tuples and integer arrays are converted to a contiguous array of doubles. A failed
    // conversion leaves `array` empty, so the caller sees the TypeError below and not NumPy's own
    // message.
    array = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(value);
  }
  catch (const py::error_already_set&)
  {
  }
  if (!array || py::isinstance<py::str>(value))
  {
    throw py::type_error(what + " must be three numbers (X, Y, Z)");
  }
  // The kind of value is right but its shape is not: (1, 2) or a 1 x 3 array ends here with
  // ValueError.
  if (array.ndim() != 1 || array.shape(0) != 3)
  {
    throw py::value_error(what + " must be three numbers (X, Y, Z)");
  }
  const std::array<double, 3> point{ array.at(0), array.at(1), array.at(2) };
  for (const double coordinate : point)
  {
    if (!std::isfinite(coordinate))
    {
      throw py::value_error(what + " must hold finite numbers");
    }
  }
  // A zero vector points nowhere, so a field that stands for a direction cannot use it; a plain
  // position may be (0, 0, 0).
  if (field.direction && point[0] == 0 && point[1] == 0 && point[2] == 0)
  {
    throw py::value_error(what + " must not be zero");
  }
  return point;
}

/// Sets one value from a keyword or positional argument, after checking its type and range.
void setArgument(const OperationField& field, const py::handle& value, const std::string& what,
  OperationValues& values)
{
  switch (field.type)
  {
    case FieldType::Check:
      // The integers 0 and 1 are refused too, since isBool accepts real booleans only.
      if (!isBool(value))
      {
        throw py::type_error(what + " must be True or False, not " +
          py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
      }
      values.set(field.option, PyObject_IsTrue(value.ptr()) == 1 ? 1 : 0);
      return;
    case FieldType::Choice:
    {
      if (!py::isinstance<py::str>(value))
      {
        throw py::type_error(what + " must be a str");
      }
      const std::string text = value.cast<std::string>();
      const auto& names = field.choiceNames;
      const auto found = std::find(names.begin(), names.end(), text);
      if (found == names.end())
      {
        std::string choices;
        for (const std::string& name : names)
        {
          choices += (choices.empty() ? "'" : ", '") + name + "'";
        }
        throw py::value_error(what + " must be one of " + choices + ", not '" + text + "'");
      }
      // Stores the position in choiceNames: the third name is stored as 2. signatureDefault reads
      // defaults by the same numbering.
      values.set(field.option, static_cast<double>(found - names.begin()));
      return;
    }
    case FieldType::Point:
      values.setPoint(field.option, pointArgument(value, field, what));
      return;
    case FieldType::Surface:
    case FieldType::Integer:
    case FieldType::Real:
    {
      const double number = numberArgument(value, field, what);
      // An empty text means that the number is accepted; otherwise it holds the reason, which goes
      // into the exception after the argument's name.
      const std::string problem = checkOptionValue(field, number);
      if (!problem.empty())
      {
        throw py::value_error(what + ": " + problem);
      }
      values.set(field.option, number);
      return;
    }
  }
}

/// The values of a call: catalogue defaults, the surfaces given by position and every keyword
/// argument, checked as the command line checks its options. `given` receives the option names
/// (command-line form) of the arguments that were given and not None.
OperationValues valuesOfCall(const OperationDescription& description, const C3DScene& scene,
  const py::args& args, const py::kwargs& kwargs, std::set<std::string>& given,
  py::object& progress)
{
  const std::string method = methodName(description) + "()";
  // Kept in a local for the whole function because findArgument returns pointers into it.
  const std::vector<OperationField> fields = allFields(description);
  OperationValues values = defaultValues(description);
  // The surface fields in catalogue order, the order in which signature() lists them: the first
  // positional argument belongs to the first entry.
  std::vector<const OperationField*> surfaces;
  for (const OperationField& field : description.fields)
  {
    if (field.type == FieldType::Surface)
    {
      surfaces.push_back(&field);
    }
  }
  if (args.size() > surfaces.size())
  {
    throw py::type_error(method + " takes " + std::to_string(surfaces.size()) +
      " positional arguments (the surface indices) but " + std::to_string(args.size()) +
      " were given");
  }
  for (std::size_t i = 0; i < args.size(); ++i)
  {
    const OperationField& field = *surfaces[i];
    setArgument(
      field, args[i], method + ": " + optionName(field.option, OptionStyle::Python), values);
    // Recorded so that the same surface given again by keyword is reported as a duplicate. None is
    // not skipped here as it is for keywords; by position it raises TypeError.
    given.insert(field.option);
  }
  for (const auto& [key, value] : kwargs)
  {
    const std::string name = py::str(key).cast<std::string>();
    // Taken out before the lookup because it is no option of the operation: it enters neither
    // `values` nor `given`.
    if (name == kProgressArgument)
    {
      if (!value.is_none() && !PyCallable_Check(value.ptr()))
      {
        throw py::type_error(method + ": progress must be callable as progress(step, fraction)");
      }
      progress = py::reinterpret_borrow<py::object>(value);
      continue;
    }
    const Argument argument = findArgument(description, fields, name);
    if (!argument.field && !argument.text)
    {
      throw py::type_error(method + " got an unexpected keyword argument '" + name + "'");
    }
    const std::string option = argument.field ? argument.field->option : argument.text->option;
    // Comes before the test for None, so a surface given by position and again as keyword=None is
    // still an error.
    if (given.count(option))
    {
      throw py::type_error(method + " got multiple values for argument '" + name + "'");
    }
    if (value.is_none())
    {
      // None leaves the default, which may be chosen from the data.
      continue;
    }
    const std::string what = method + ": " + name;
    if (argument.text)
    {
      // The error_code form of is_directory below does not throw, so a path that cannot be
      // examined gives the same ValueError as one that does not exist.
      const std::string text = pathText(py::reinterpret_borrow<py::object>(value));
      std::error_code error;
      if (text.empty() ||
        (argument.text->existingFolder && !std::filesystem::is_directory(text, error)))
      {
        throw py::value_error(
          "The folder " + text + " given with " + name + " does not exist or is not a folder");
      }
      values.setText(option, text);
    }
    else
    {
      setArgument(*argument.field, value, what, values);
    }
    // Reached only for a value that was accepted and is not None; runOperation uses the set to
    // tell given options from defaults.
    given.insert(option);
  }
  // Checked last, when defaults and arguments are both in place: a default surface index of 0
  // fails here in an empty scene just as a given one does.
  const int count = scene.GetNumberOfSurfaces();
  for (const OperationField& field : fields)
  {
    const std::string name = optionName(field.option, OptionStyle::Python);
    if (isRequired(field) && !values.point(field.option))
    {
      throw py::type_error(method + " missing required keyword argument: '" + name + "'");
    }
    if (field.type == FieldType::Surface && values.surface(field.option) >= count)
    {
      throw py::value_error(method + ": " + name + "=" +
        std::to_string(values.surface(field.option)) + ": " + surfaceCount(count));
    }
  }
  // Such an operation may have no index argument that the loop above could check, so an empty
  // scene needs its own test.
  if (description.usesAllSurfaces && count == 0)
  {
    throw py::value_error(method + " needs a surface in the scene: " + surfaceCount(count));
  }
  return values;
}

/// What the worker thread of a run hands back.
struct RunState
{
  // Guards the other members while the worker runs. After the join the starting thread reads them
  // without it.
  std::mutex mutex;
  std::condition_variable changed;
  std::string step;
  double fraction = 0;
  // Set by the worker and cleared by the waiting thread, which sees only the latest step and
  // fraction: several reports between two wake-ups become one.
  bool progressed = false;
  // Says that the worker has stored its results; whether the operation succeeded is in `done`.
  bool finished = false;
  bool done = false;
  std::string failure; ///< an exception ended the run
  std::vector<ScopedThreadMessageCapture::Message> messages;
};

/// The error messages of a run, one per line; the generic failure when it showed none.
std::string failureText(
  const std::vector<ScopedThreadMessageCapture::Message>& messages, const std::string& title)
{
  // Messages of other severities are left out; with two errors the text has two lines.
  std::string text;
  for (const auto& message : messages)
  {
    if (message.severity == MessageSeverity::Error)
    {
      text += (text.empty() ? "" : "\n") + message.text;
    }
  }
  return text.empty() ? title + " failed" : text;
}

/// Runs an operation on a working copy of the scene on a worker thread while this thread, free
/// of the GIL, waits: it passes the progress on, looks for Ctrl-C and logs the console lines.
/// The copy's results are taken over only when the operation succeeded and was not stopped;
/// otherwise the scene stays as it was.
py::list runOperation(Scene& target, const OperationDescription& description, const py::args& args,
  const py::kwargs& kwargs)
{
  checkIdle(target);
  C3DScene& scene = *target.scene;
  std::set<std::string> given;
  py::object progress = py::none();
  // Argument errors are raised here, before the scene is marked busy or copied.
  OperationValues values = valuesOfCall(description, scene, args, kwargs, given, progress);
  if (description.commandLine.chooseDefaults)
  {
    // The predicate answers for command-line option names; an argument passed as None counts as
    // not given.
    description.commandLine.chooseDefaults(
      scene, values, [&given](const std::string& option) { return given.count(option) > 0; });
  }
  const std::string title = description.title.empty() ? description.name : description.title;

  target.busy = true;
  // The destructor clears the mark on every way out, exceptions included; otherwise the scene
  // would stay locked for good.
  struct BusyReset
  {
    Scene& scene;
    ~BusyReset() { scene.busy = false; }
  } busyReset{ target };

  if (runningHere)
  {
    // A progress callback that starts an operation would wait for its own run.
    throw std::runtime_error(
      "an operation is running on this thread; its progress callback cannot start another one");
  }
  // Locked only after the GIL is released. The thread whose operation is running needs the GIL to
  // finish, so waiting for the lock with the GIL held would block both.
  std::unique_lock<std::mutex> runLock(runMutex(), std::defer_lock);
  std::unique_ptr<C3DScene> work;
  {
    py::gil_scoped_release release;
    runLock.lock();
    // Copied without the GIL; `busy` keeps other Python threads from changing the scene through
    // its methods meanwhile.
    work = scene.MakeWorkingCopy();
  }
  struct RunningHere
  {
    RunningHere() { runningHere = true; }
    ~RunningHere() { runningHere = false; }
  } runningHereGuard;
  RunState state;
  // Called from the running operation without the GIL, so it only stores the latest progress and
  // wakes the waiting thread, which alone calls Python.
  work->SetProgressCallback(
    [&state](const std::string& step, double fraction)
    {
      {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.step = step;
        state.fraction = fraction;
        state.progressed = true;
      }
      state.changed.notify_one();
    });
  // Must come before the worker starts, or a leftover request would stop the new run at once. The
  // run lock is held, so no other operation's request is wiped out.
  clearInterrupt();
  std::thread worker(
    [&state, &description, &values, &work]
    {
      // Created on the worker because it collects the messages of its own thread; they are handed
      // over through `state` before it goes.
      ScopedThreadMessageCapture capture;
      std::string failure;
      const bool done = runOperationCatchingFailures(description, *work, values, failure);
      {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.done = done;
        state.failure = failure;
        state.messages = capture.takeMessages();
        state.finished = true;
      }
      state.changed.notify_one();
    });

  // A Python exception (Ctrl-C, or one the progress callback raised) stops the operation at its
  // next stop point and is raised once it has stopped.
  std::optional<py::error_already_set> pythonError;
  std::string shownStep;
  // The last progress shown. -1 lies outside the range 0 to 1, so the first report counts as new.
  double shownFraction = -1;
  // Ends only when the worker has finished, even after a Python exception: the worker holds
  // references to `state`, `values` and `work` on this stack.
  for (bool finished = false; !finished;)
  {
    std::string step;
    double fraction = 0;
    {
      py::gil_scoped_release release;
      std::unique_lock<std::mutex> lock(state.mutex);
      // Wakes for progress, for the end, or after 50 ms. The timeout lets Ctrl-C be noticed while
      // an operation reports nothing.
      state.changed.wait_for(
        lock, kPollPeriod, [&state] { return state.finished || state.progressed; });
      state.progressed = false;
      step = state.step;
      fraction = state.fraction;
      finished = state.finished;
    }
    // After the first exception the loop only waits for the worker: no more callbacks, and the
    // exception to be raised is not replaced by a later one.
    if (pythonError)
    {
      continue;
    }
    try
    {
      flushLog(false);
      // Runs pending Python signal handlers, which Python does on its main thread only; for Ctrl-C
      // the default handler sets KeyboardInterrupt.
      if (PyErr_CheckSignals() != 0)
      {
        throw py::error_already_set();
      }
      // Wake-ups by timeout bring the same pair again and are filtered out. The callback runs with
      // the GIL but without state.mutex, so a slow one does not hold up the worker's reports.
      if (!progress.is_none() && !step.empty() && (step != shownStep || fraction != shownFraction))
      {
        shownStep = step;
        shownFraction = fraction;
        progress(step, fraction);
      }
    }
    catch (py::error_already_set& error)
    {
      // Kept until the worker has been joined; throwing it from here would leave a running thread
      // behind.
      pythonError = std::move(error);
      requestInterrupt();
    }
  }
  {
    // Joined without the GIL, so other Python threads can run until the worker has ended.
    py::gil_scoped_release release;
    worker.join();
  }
  // Read before clearInterrupt wipes the request. A request can also come without a Python
  // exception; that case ends as KeyboardInterrupt below.
  const bool stopped = pythonError || interruptRequested();
  clearInterrupt();
  // The shared stop request is no longer needed, so another operation may start now. This scene
  // stays busy until the function returns.
  runLock.unlock();
  flushLog(true);
  if (stopped)
  {
    // Whatever the operation did, it did to the copy, which goes now.
    work.reset();
    for (const auto& message : state.messages)
    {
      // The caller gets the exception; what a stopped operation reported on its way out is kept at
      // the DEBUG level only.
      logMessage(MessageSeverity::Debug, message.text);
    }
    if (pythonError)
    {
      throw std::move(*pythonError);
    }
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    throw py::error_already_set();
  }
  if (!state.failure.empty())
  {
    throw OperationError(title + " failed: " + state.failure + "; the scene was not changed");
  }
  if (!state.done)
  {
    for (const auto& message : state.messages)
    {
      // The error messages become the text of the exception, so logging them as well would report
      // them twice.
      if (message.severity != MessageSeverity::Error)
      {
        logMessage(message.severity, message.text);
      }
    }
    throw OperationError(failureText(state.messages, title));
  }
  logMessages(state.messages);
  // Taking over the results happens on this thread, outside the worker's capture, so it needs its
  // own to supply the reason of a failure.
  ScopedThreadMessageCapture adoption;
  if (!scene.AdoptResults(*work, title))
  {
    throw OperationError(failureText(adoption.messages(), title));
  }
  py::list names;
  // Read from the real scene after the results were taken over, so the names and indices are those
  // the caller will find there.
  for (const int index : scene.GetLastResults())
  {
    names.append(scene.GetSurfaceName(index));
  }
  return names;
}

// Goes through setArgument with a bare Surface field, so an index given to remove() or
// average_edge_length() gets the type and range checks of an operation's surface argument.
int surfaceIndex(const Scene& target, const py::handle& value, const std::string& what)
{
  OperationField field;
  field.type = FieldType::Surface;
  OperationValues values;
  setArgument(field, value, what, values);
  const int index = values.surface("");
  const int count = target.scene->GetNumberOfSurfaces();
  if (index >= count)
  {
    throw py::value_error(what + "=" + std::to_string(index) + ": " + surfaceCount(count));
  }
  return index;
}

int addSurface(Scene& target, const Surface& surface)
{
  checkIdle(target);
  C3DScene& scene = *target.scene;
  // The count before the call is the index of the appended surface: in a scene of two, an unnamed
  // surface gets index 2 and the name "surface2".
  const int index = scene.GetNumberOfSurfaces();
  scene.CreateSurface(
    surface.polyData, surface.name.empty() ? "surface" + std::to_string(index) : surface.name);
  return index;
}

py::list loadFile(Scene& target, const py::object& pathObject)
{
  checkIdle(target);
  const std::string path = pathText(pathObject);
  C3DScene& scene = *target.scene;
  // One file may add several surfaces; those from this index on are the new ones.
  const int first = scene.GetNumberOfSurfaces();
  ScopedThreadMessageCapture capture;
  bool loaded = false;
  {
    py::gil_scoped_release release;
    loaded = scene.LoadFile(path);
  }
  // Lines and messages are passed on before the result is looked at, so the log has them for a
  // failed load as well.
  flushLog(true);
  logMessages(capture.messages());
  if (!loaded)
  {
    throw OperationError(fileFailure(kReadFailure, path, scene.GetLastFileError()));
  }
  py::list names;
  for (int index = first; index < scene.GetNumberOfSurfaces(); ++index)
  {
    names.append(scene.GetSurfaceName(index));
  }
  return names;
}

std::vector<Surface> surfaces(const Scene& target)
{
  const C3DScene& scene = *target.scene;
  std::vector<Surface> list;
  for (int index = 0; index < scene.GetNumberOfSurfaces(); ++index)
  {
    const vtkSmartPointer<vtkPolyData> world = scene.TransformToWorld(index);
    list.push_back(surfaceFromPolyData(world, scene.GetSurfaceName(index)));
  }
  return list;
}

py::array_t<double> icpMatrix(const Scene& target)
{
  py::array_t<double> matrix({ py::ssize_t(4), py::ssize_t(4) });
  const auto& values = target.scene->GetLastICPMatrix();
  // The array is in C order, so the first four values become the first row.
  std::copy(values.begin(), values.end(), matrix.mutable_data());
  return matrix;
}

double averageEdgeLength(const Scene& target, const py::handle& value)
{
  const int index = surfaceIndex(target, value, "average_edge_length(): surface");
  ScopedThreadMessageCapture capture;
  double length = 0;
  if (!target.scene->EstimateAverageEdgeLength(index, length))
  {
    throw OperationError(failureText(capture.messages(), "Average edge length"));
  }
  logMessages(capture.messages());
  return length;
}
} // namespace

//------------------------------------------------------------------------------
std::string methodName(const OperationDescription& description)
{
  return optionName(description.name, OptionStyle::Python);
}

//------------------------------------------------------------------------------
std::string methodDoc(const OperationDescription& description)
{
  std::vector<OptionRow> rows = optionRows(description, OptionStyle::Python);
  rows.emplace_back(std::string(kProgressArgument) + "=CALLABLE",
    "called as progress(step, fraction) on this thread while the operation runs (fraction 0 to "
    "1); an exception it raises stops the operation and is raised (default None)");
  // Python takes a first line of the form name(...) followed by "--" and a blank line as the
  // method's text signature and leaves it out of __doc__. Changing this separator would put the
  // raw signature back into the help text.
  std::string text = signature(description) + "\n--\n\n" + description.summary + "\n";
  if (!description.note.empty())
  {
    text += description.note + "\n";
  }
  text += "\nOptions:\n" + optionTable(rows);
  if (description.showsResultStatistics)
  {
    text += "\nThe statistics of the result's scalars: Scene.surfaces[index].statistics().";
  }
  if (description.name == "icp")
  {
    text += "\nThe transform it finds: Scene.icp_matrix (4 x 4).";
  }
  text += description.showsResultStatistics || description.name == "icp" ? "\n" : "";
  text += "\nReturns the names of the surfaces the operation added or replaced (they are in "
          "Scene.surfaces).\nA failure raises kelvora.Error with the reason and leaves the scene "
          "as it was; so does\nCtrl-C (KeyboardInterrupt), which stops the operation at its next "
          "progress point.\nA wrong argument raises TypeError or ValueError before any work.\n";
  return text;
}

//------------------------------------------------------------------------------
void bindScene(py::module_& module)
{
  py::class_<Scene> scene(module, "Scene",
    "Surfaces in index order and every processing operation of the program. Each operation is a "
    "method named after its kelvora-cli subcommand (pca-normals: pca_normals); surface indices "
    "come first, by position or keyword, the options as keyword arguments with the dialog's "
    "defaults and ranges. Results are appended to the scene, or replace their source.");
  scene.def(py::init<>())
    .def("add", &addSurface, py::arg("surface"),
      "add(surface)\n\nAdds a copy of the surface at the end of the scene and returns its index. "
      "An unnamed surface is named surfaceN after its index.")
    .def("load", &loadFile, py::arg("path"),
      "load(path)\n\nReads a file into the scene (an OBJ file with several textured parts gives "
      "one surface per part) and returns the names added. A file that cannot be read raises "
      "kelvora.Error with the reason and leaves the scene as it was.")
    .def(
      "remove",
      [](Scene& target, const py::handle& index)
      {
        checkIdle(target);
        target.scene->RemoveSurface(surfaceIndex(target, index, "remove(): index"));
      },
      py::arg("index"), "remove(index)\n\nRemoves a surface; the later ones move down by one.")
    .def_property_readonly("surfaces", &surfaces,
      "The surfaces in index order, as copies in world coordinates (after any ICP transform).")
    .def("__len__", [](const Scene& target) { return target.scene->GetNumberOfSurfaces(); })
    .def_property_readonly("icp_matrix", &icpMatrix,
      "The 4 x 4 transform the last successful icp found (a copy; the identity before).")
    .def("average_edge_length", &averageEdgeLength, py::arg("surface") = 0,
      "average_edge_length(surface=0)\n\nThe average edge length of a surface (what "
      "remesh(edge_length=0) aims at). A surface without edges raises kelvora.Error.");

  // Published as the tuple OPERATIONS, in catalogue order, so that scripts can list the methods
  // made in the loop below.
  py::list names;
  for (const OperationDescription& description : operationCatalogue())
  {
    const std::string name = methodName(description);
    names.append(name);
    const std::string doc = methodDoc(description);
    // The method keeps this pointer as long as the module lives, so the catalogue's entries must
    // stay where they are after the import.
    const OperationDescription* operation = &description;
    scene.def(
      name.c_str(),
      [operation](Scene& target, const py::args& args, const py::kwargs& kwargs)
      { return runOperation(target, *operation, args, kwargs); },
      doc.c_str());
  }
  module.attr("OPERATIONS") = py::tuple(names);
}

} // namespace kelvora::python
