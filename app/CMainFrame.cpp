// Kelvora: the main window, which turns commands, dropped files and handed-over files into calls
// on the view and the scene.
#include "CMainFrame.h"

#include "C3DScene.h"
#include "CAnimateModeDialog.h"
#include "CChildView.h"
#include "CMRFReconstructionParameters.h"
#include "CObjectPropertiesDialog.h"
#include "COperationDialog.h"
#include "CSurfaceObject.h"
#include "CommandIds.h"
#include "CopyDataChannel.h"
#include "Dialogs.h"
#include "FileReplacement.h"
#include "InspectionReport.h"
#include "KelvoraVersion.h"
#include "OperationCatalogue.h"
#include "PathFunctions.h"
#include "SceneInteraction.h"
#include "UserMessage.h"
#include "ViewOutputs.h"

#include <QVTKOpenGLNativeWidget.h>

#include <vtkActor.h>
#include <vtkActor2D.h>
#include <vtkCamera.h>
#include <vtkDataArray.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkPlaneWidget.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkRenderer.h>
#include <vtkSphereWidget.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

#include <atomic>
#include <exception>
#include <filesystem>
#include <mutex>
#include <new>
#include <thread>

namespace
{
constexpr int kStatusPane0Width = 200;

// File dialog filters.
const char* const kAllSupportedFilter =
  "All supported files (*.vtk *.vtp *.stl *.obj *.wrl *.ply *.pcd *.xyz *.txt *.dat *.pts *.bnd "
  "*.pse *.anno *.csv *.aranz *.3dmtxt *.pp)";
// The first entry has to read exactly like kAllSupportedFilter, because OnFileOpen selects the
// filter by its text. A new file type therefore goes into both strings.
const char* const kOpenFilter =
  "All supported files (*.vtk *.vtp *.stl *.obj *.wrl *.ply *.pcd *.xyz *.txt *.dat *.pts *.bnd "
  "*.pse *.anno *.csv *.aranz *.3dmtxt *.pp);;"
  "Surface Files (*.vtk *.vtp *.stl *.obj *.wrl);;VTK Files (*.vtk);;STL Files (*.stl);;"
  "OBJ Files (*.obj);;Raw X Y Z (*.dat *.pts *.txt *.bnd);;PLY files (*.ply);;"
  "3DmD RAW files (*.3dmtxt);;Comma Separated (*.csv);;MeshLab XML Landmarks (*.pp);;"
  "Point Cloud Data (*.pcd);;XYZ Point Clouds (*.xyz);;All Files (*)";
const char* const kSaveFilter = "VTK File (*.vtk);;VTK XML File (*.vtp);;STL File (*.stl);;"
                                "TXT File (*.txt);;PLY File (*.ply);;PCD File (*.pcd);;"
                                "XYZ File (*.xyz);;All Files (*)";
const char* const kLoadPlaneFilter = "VTK Files (*.vtk);;All Files (*)";
const char* const kSavePlaneFilter = "VTK File (*.vtk);;All Files (*)";
const char* const kScreenshotFilter = "JPEG File (*.jpg);;BMP File (*.bmp);;TIF File (*.tif);;"
                                      "PNG File (*.png);;All Files (*)";
const char* const kExportFilter =
  "OBJ File (*.obj);;VRML File (*.wrl);;Renderman File (*.rib);;All Files (*)";
const char* const kCameraFilter = "Kelvora Camera File (*.kvc);;All Files (*)";
// The toolkit here writes no AVI files; movies are Ogg Theora.
const char* const kMovieFilter = "Ogg Theora movie (*.ogv);;BMP File (*.bmp);;All Files (*)";
const char* const kAnimationStopped = "The animation stopped: a surface it shows has been removed";
// Animation timer periods: one frame per 16 ms on screen, per 100 ms while recording.
constexpr int kAnimationPeriodMs = 16;
constexpr int kRecordingPeriodMs = 100;

// Radius steps of the marker sphere (Shift with + and -).
constexpr double kRadiusGrowth = 1.1;
// The two factors are not inverses: a radius of 10 grows to 11 and then shrinks to 9.9.
constexpr double kRadiusShrink = 0.9;

/// Resolution and width of the progress bar in the status bar.
constexpr int kProgressSteps = 100;
constexpr int kProgressWidth = 240;
/// How often the status bar shows the progress of a command running in the background (and
/// notices its end).
constexpr int kProgressPeriodMs = 50;
const char* const kNoPlane = "No plane!";
const char* const kReadFailure = "Could not read file";
const char* const kWriteFailure = "Could not write file";

/// Hand-overs whose failures arrive within this time of each other share one message.
constexpr int kHandOverGatherMilliseconds = 300;
/// Failure lines listed in one message; the rest are counted.
constexpr std::size_t kMaximumListedFailures = 20;

/// Shows a user message in a modal box over the active window.
void showMessageBox(QWidget* parent, kelvora::MessageSeverity severity, const std::string& text)
{
  // Errors and warnings share the warning box; other severities get the information box. The call
  // returns only when the user has closed the box.
  const QString message = QString::fromStdString(text);
  switch (severity)
  {
    case kelvora::MessageSeverity::Error:
      QMessageBox::warning(parent, "Kelvora", message);
      break;
    case kelvora::MessageSeverity::Warning:
      QMessageBox::warning(parent, "Kelvora", message);
      break;
    default:
      QMessageBox::information(parent, "Kelvora", message);
      break;
  }
}

/// The reconstruction dialog's own behaviour: picking an input type sets "Recompute normals and
/// clean noise" and "Connected Component Analysis (consistent normal directions)" to what the type
/// needs: on where the normals are missing or approximate, off where they are good. The input type
/// starts from the chosen surface's data, as on the command line, and follows the choice of
/// surface.
void PrepareReconstructionDialog(COperationDialog& dialog, const C3DScene& scene)
{
  QButtonGroup* inputType = dialog.GetChoice("input-type");
  QCheckBox* recompute = dialog.GetCheckBox("recompute-normals");
  QCheckBox* consistent = dialog.GetCheckBox("consistent-normals");
  QComboBox* list = dialog.GetSurfaceList("surface");
  // The behaviour needs all four controls. If the dialog's description lacks one of them, the
  // dialog is left as it was built.
  if (!inputType || !recompute || !consistent || !list)
  {
    return;
  }
  // Captures the two check boxes by value as pointers, so the function object can be copied into
  // the connection and into followSurface below.
  const auto followType = [recompute, consistent](int type)
  {
    const bool goodNormals =
      type == static_cast<int>(ReconstructionInputType::PointsWithGoodNormals) ||
      type == static_cast<int>(ReconstructionInputType::MeshWithGoodNormals);
    recompute->setChecked(!goodNormals);
    consistent->setChecked(!goodNormals);
  };
  // idClicked reports the user's clicks only. Checking a button from code does not send it, which
  // is why followSurface calls followType itself.
  QObject::connect(inputType, &QButtonGroup::idClicked, &dialog, followType);
  // Read before followSurface can change the selection, so that the fallback handed to
  // ReconstructionInputTypeFromData stays the dialog's own default for later surfaces too.
  const int dialogDefault = inputType->checkedId();
  const auto followSurface = [&scene, inputType, followType, dialogDefault](int index)
  {
    const int type = kelvora::ReconstructionInputTypeFromData(scene, index, dialogDefault);
    // A type without a button changes nothing, neither the selection nor the two check boxes.
    if (QAbstractButton* button = inputType->button(type))
    {
      button->setChecked(true);
      followType(type);
    }
  };
  QObject::connect(
    list, QOverload<int>::of(&QComboBox::currentIndexChanged), &dialog, followSurface);
  // The connection reports only later changes, so the surface selected at the start is handled by
  // a direct call.
  followSurface(list->currentIndex());
}

/// The PCA normals dialog's own behaviour: "Use original normals in voting scheme" follows whether
/// the chosen surface has normals, and "Estimate" fills all four manual lengths at once.
void PreparePCANormalsDialog(COperationDialog& dialog, const C3DScene& scene)
{
  QComboBox* list = dialog.GetSurfaceList("surface");
  QCheckBox* useNormals = dialog.GetCheckBox("use-input-normals");
  if (list && useNormals)
  {
    const auto follow = [&scene, useNormals](int index)
    {
      // The list's index is -1 while it is empty, so it is tested before it reaches the scene.
      // Without a surface the box is unchecked.
      vtkPolyData* polyData = scene.IsValidIndex(index) ? scene.GetPolyData(index) : nullptr;
      useNormals->setChecked(polyData && polyData->GetPointData()->GetNormals());
    };
    follow(list->currentIndex());
    QObject::connect(list, QOverload<int>::of(&QComboBox::currentIndexChanged), &dialog, follow);
  }
  QPushButton* estimate = dialog.GetEstimateButton("search-radius");
  // Each mode's own lengths can be edited only in that mode; the radius factor serves both (the
  // estimate of the manual lengths uses it).
  if (QButtonGroup* mode = dialog.GetChoice("parameters"))
  {
    // Choice 1 is the manual mode. The function is run once for the mode selected at the start and
    // then whenever another one is checked.
    const auto enable = [&dialog, estimate](int choice)
    {
      const bool manual = choice == 1;
      for (const char* option : { "search-radius", "manual-points-per-normal", "max-plane-distance",
             "min-component-size", "max-neighbour-distance" })
      {
        if (QLineEdit* box = dialog.GetNumberBox(option))
        {
          box->setEnabled(manual);
        }
      }
      if (QLineEdit* box = dialog.GetNumberBox("points-per-normal"))
      {
        box->setEnabled(!manual);
      }
      if (estimate)
      {
        estimate->setEnabled(manual);
      }
    };
    enable(mode->checkedId());
    // Switching between two radio buttons sends idToggled twice, once for the button that goes off
    // and once for the one that goes on. Only the second names the new mode.
    QObject::connect(mode, &QButtonGroup::idToggled, &dialog,
      [enable](int id, bool checked)
      {
        if (checked)
        {
          enable(id);
        }
      });
  }
  if (!estimate)
  {
    return;
  }
  // Removes the connections that the button's clicked signal already has, so that one click runs
  // only the handler connected next. The order matters, because this call would remove that one as
  // well.
  QObject::disconnect(estimate, &QPushButton::clicked, nullptr, nullptr);
  QObject::connect(estimate, &QPushButton::clicked, &dialog,
    [&dialog, &scene]
    {
      // The values are read at the moment of the click, so the estimate uses the surface and the
      // radius factor that are set in the dialog then.
      const kelvora::OperationValues values = dialog.GetValues();
      double searchRadius = 0;
      double planeDistance = 0;
      int componentSize = 0;
      double neighbourDistance = 0;
      if (!scene.EstimatePCAParameters(values.surface("surface"), values.real("radius-factor"),
            searchRadius, planeDistance, componentSize, neighbourDistance))
      {
        return; // the reason has been shown; the boxes keep their values
      }
      // Pairs each option's name with its estimate, so one loop can fill the four boxes. The
      // component size is converted to double to fit the same table.
      const std::pair<const char*, double> filled[] = { { "search-radius", searchRadius },
        { "max-plane-distance", planeDistance }, { "min-component-size", componentSize },
        { "max-neighbour-distance", neighbourDistance } };
      for (const auto& [option, value] : filled)
      {
        if (QLineEdit* box = dialog.GetNumberBox(option))
        {
          SetDialogMeasuredNumber(box, value);
        }
      }
    });
}

} // namespace

// State shared by the frame and the worker thread of one operation. RunOperationCommand creates
// it, the worker fills in the outcome, and the frame takes it over after joining the thread. run_
// points to it for as long as the run lasts, and other methods test run_ to see whether a command
// is running.
struct CMainFrame::BackgroundRun
{
  QString title;
  /// The working copy the operation runs on; only the worker touches it until `finished`.
  std::unique_ptr<C3DScene> work;
  // Has to be joined before this object is destroyed, since destroying a std::thread that is still
  // joinable ends the program. RunOperationCommand and the frame's destructor both join it.
  std::thread thread;
  /// Guards what the worker reports: the progress, the outcome and the messages.
  std::mutex mutex;
  // Empty until the operation first reports progress; the status pane keeps the plain title until
  // then.
  std::string step;
  double fraction = 0;
  // What the operation returned. It can be false without an exception, and results that were still
  // produced are then kept.
  bool done = false;
  /// The operation ended with an exception; its copy is not taken over.
  bool broken = false;
  std::vector<kelvora::ScopedThreadMessageCapture::Message> messages;
  // Set by the worker as its last step, under the mutex. It is atomic because it is also read
  // without the mutex once the waiting loop has ended.
  std::atomic<bool> finished{ false };
  /// The user asked to stop it (this thread only).
  bool cancelled = false;
};

//------------------------------------------------------------------------------
std::string FileFailureText(
  const std::string& failure, const std::string& path, const std::string& reason)
{
  // Gives "Could not read file scan.vtk" without a reason and "Could not read file scan.vtk:
  // reason" with one.
  return reason.empty() ? failure + " " + path : failure + " " + path + ": " + reason;
}

//------------------------------------------------------------------------------
std::string JoinFailureLines(const std::vector<std::string>& lines, std::size_t maximumLines)
{
  // Puts the first maximumLines lines into the text and counts the others. With 23 failures and a
  // limit of 20, the text has 20 failure lines followed by "... and 3 more". An empty list gives
  // an empty text.
  std::string text;
  for (std::size_t i = 0; i < lines.size() && i < maximumLines; ++i)
  {
    text += (i == 0 ? "" : "\n") + lines[i];
  }
  if (lines.size() > maximumLines)
  {
    const std::size_t rest = lines.size() - maximumLines;
    text += "\n... and " + std::to_string(rest) + " more";
  }
  return text;
}

//------------------------------------------------------------------------------
CMainFrame::CMainFrame(const std::string& programFolder, const QString& serverName)
{
  // The view comes first because it owns the scene, which the cut plane access and the commands
  // below use. The commands come before the tool bar, which reuses their actions, and their states
  // are set at the end, when the widgets they ask about exist.
  view_ = new CChildView(programFolder, this);
  setCentralWidget(view_);
  // The usual runner shows the dialog modally. Code that calls dialogRunner_ instead of exec() can
  // have its dialogs answered by another function put in its place.
  dialogRunner_ = [](QDialog& dialog) { return dialog.exec(); };
  // The operations reach the cut plane through the view's plane widget.
  GetScene().SetCutPlaneAccess(C3DScene::CutPlaneAccess{ [this](double origin[3], double normal[3])
    {
      // The widget is looked up anew at each call, because the view replaces it whenever the plane
      // is toggled. The false result tells the caller that no plane is shown and that origin and
      // normal were not filled.
      vtkPlaneWidget* plane = view_->GetPlaneWidget();
      if (!plane)
      {
        return false;
      }
      plane->GetOrigin(origin);
      plane->GetNormal(normal);
      return true;
    },
    [this](const double normal[3])
    {
      if (vtkPlaneWidget* plane = view_->GetPlaneWidget())
      {
        plane->SetNormal(normal[0], normal[1], normal[2]);
      }
    } });
  // The window passes the keyboard focus on to the 3D view.
  setFocusProxy(view_->GetRenderWidget());

  BuildCommands();
  BuildToolBar();

  statusPane0_ = new QLabel(this);
  statusPane0_->setFixedWidth(kStatusPane0Width);
  statusPane1_ = new QLabel(this);
  statusBar()->addWidget(statusPane0_);
  statusBar()->addWidget(statusPane1_, 1);
  progress_ = new QProgressBar(this);
  progress_->setRange(0, kProgressSteps);
  // The status pane names the step; the bar shows only how far it is, with room for it.
  progress_->setFixedWidth(kProgressWidth);
  progress_->setFormat("%p%");
  progress_->hide();
  statusBar()->addPermanentWidget(progress_);
  // A command running in the background can be stopped with this button or the Escape key.
  cancelButton_ = new QPushButton("Cancel", this);
  cancelButton_->hide();
  statusBar()->addPermanentWidget(cancelButton_);
  connect(cancelButton_, &QPushButton::clicked, this, &CMainFrame::CancelOperation);
  cancelAction_ = new QAction("Cancel", this);
  cancelAction_->setShortcut(QKeySequence(Qt::Key_Escape));
  // Enabled only during a run, so that Escape keeps its usual meaning at other times.
  cancelAction_->setEnabled(false);
  addAction(cancelAction_);
  connect(cancelAction_, &QAction::triggered, this, &CMainFrame::CancelOperation);

  setAcceptDrops(true);
  resize(1024, 768);

  // Collects failed hand-overs. Each start() on a single-shot timer begins the wait again, so the
  // message comes 300 ms after the last failure of a burst.
  handOverReport_ = new QTimer(this);
  handOverReport_->setSingleShot(true);
  handOverReport_->setInterval(kHandOverGatherMilliseconds);
  connect(handOverReport_, &QTimer::timeout, this, &CMainFrame::ReportHandOverFailures);

  // Gets its period when it is started, since OnAnimateModes chooses it according to whether a
  // movie is recorded.
  animationTimer_ = new QTimer(this);
  connect(animationTimer_, &QTimer::timeout, this, &CMainFrame::AnimationTick);

  // Without a server name the window takes no files from other processes. If listening fails the
  // window still opens, and the reason stands in the status bar.
  if (!serverName.isEmpty())
  {
    copyData_ = new CopyDataServer(this);
    QString error;
    if (copyData_->Listen(serverName, error))
    {
      connect(
        copyData_, &CopyDataServer::PayloadReceived, this, &CMainFrame::HandleCopyDataPayload);
    }
    else
    {
      statusPane1_->setText("Files cannot be handed over to this window: " + error);
    }
  }
  UpdateCommandStates();
}

//------------------------------------------------------------------------------
CMainFrame::~CMainFrame()
{
  // A command still running works on its own copy of the scene; stop it before the frame goes.
  if (run_ && run_->thread.joinable())
  {
    // The interrupt asks the operation to stop, and join waits until it has. The request is
    // cleared afterwards because it is not tied to this window's run.
    kelvora::requestInterrupt();
    run_->thread.join();
    kelvora::clearInterrupt();
  }
  // A closed properties dialog that is not deleted yet goes with the frame's children, after this
  // body: its signals must not reach the frame any more.
  for (QObject* child : findChildren<CObjectPropertiesDialog*>())
  {
    // This covers the open dialog too, so deleting it below does not call back into the frame. The
    // connections to other receivers stay.
    QObject::disconnect(child, nullptr, this, nullptr);
  }
  propertiesObject_ = nullptr;
  // The dialog edits the scene, which goes with the view; it must not outlive either.
  delete propertiesDialog_;
}

//------------------------------------------------------------------------------
void CMainFrame::InstallMessageBoxes()
{
  // Installs one sink for user messages, which code without access to a window reaches through
  // kelvora::showUserMessage and showError. The active window is looked up for each message, so
  // the box lies over the dialog in use.
  kelvora::setUserMessageSink(
    [](kelvora::MessageSeverity severity, const std::string& text)
    {
      // A box shown while an operation runs gets the normal pointer, not the busy one.
      QApplication::setOverrideCursor(Qt::ArrowCursor);
      showMessageBox(QApplication::activeWindow(), severity, text);
      QApplication::restoreOverrideCursor();
    });
}

//------------------------------------------------------------------------------
C3DScene& CMainFrame::GetScene()
{
  return view_->GetScene();
}

//------------------------------------------------------------------------------
void CMainFrame::AddCommand(int id, const QString& menuPath, const QList<QKeySequence>& keys,
  EnableRule enable, std::function<void()> handler, std::function<bool()> checked)
{
  // Splits the menu path into the menus and the entry's text: "Edit/Create/Cube" gives the menus
  // Edit and Create and the text "Cube". An empty path makes a command that is reached by its keys
  // only and has its number as text.
  QStringList path = menuPath.split('/', Qt::SkipEmptyParts);
  const QString text = path.isEmpty() ? QString::number(id) : path.takeLast();
  auto* action = new QAction(text, this);
  action->setShortcuts(keys);
  // Has to read `checked` before it is moved into the command table below. A command without such
  // a function has no check mark.
  action->setCheckable(static_cast<bool>(checked));
  if (!path.isEmpty())
  {
    MenuFor(path)->addAction(action);
  }
  // Every command stays reachable by its keys, whether or not it has a menu entry.
  addAction(action);
  // The action passes on only the number, so a menu entry, a tool bar button and a key all go
  // through RunCommand and its test.
  connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
  commands_[id] = Command{ id, enable, std::move(handler), std::move(checked), action };
}

//------------------------------------------------------------------------------
QMenu* CMainFrame::MenuFor(const QStringList& path)
{
  // Walks down the path and creates the menus that are missing, so the menus appear in the order
  // in which BuildCommands first names them. An empty path would return null.
  QString key;
  QMenu* parent = nullptr;
  for (const QString& name : path)
  {
    // The key is the whole path so far, such as "/Process/Normals", so that menus of the same name
    // under different parents stay apart.
    key += "/" + name;
    auto found = menus_.find(key);
    if (found == menus_.end())
    {
      QMenu* menu = parent ? parent->addMenu(name) : menuBar()->addMenu(name);
      // The states are worked out again just before a menu opens, which covers changes that
      // happened without a command.
      connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandStates);
      found = menus_.emplace(key, menu).first;
    }
    parent = found->second;
  }
  return parent;
}

//------------------------------------------------------------------------------
void CMainFrame::BuildCommands()
{
  using R = EnableRule;
  // Registers the commands with their menu place, keys, rule and handler. The handlers run later
  // and capture references to the scene and the view, which both exist for as long as the frame
  // uses its commands. A command that may also run during a background operation has to be listed
  // in AvailableWhileRunning as well.
  C3DScene& scene = GetScene();
  CChildView& view = *view_;

  // File
  AddCommand(ID_FILE_OPENFILE, "File/Open File", {}, R::Always, [this] { OnFileOpen(); });
  AddCommand(
    ID_FILE_SAVEFILE, "File/Save File", {}, R::AtLeastOneSurface, [this] { OnFileSave(); });
  AddCommand(ID_FILE_LOADPLANE, "File/Load Plane", {}, R::PlaneShown, [this] { OnLoadPlane(); });
  AddCommand(ID_FILE_SAVEPLANE, "File/Save Plane", {}, R::PlaneShown, [this] { OnSavePlane(); });
  AddCommand(
    ID_FILE_CLOSEALL, "File/Close All", {}, R::AtLeastOneSurface, [this] { OnCloseAll(); });
  AddCommand(
    ID_FILE_SAVESCREENSHOT, "File/Save Screenshot", {}, R::Always, [this] { OnSaveScreenshot(); });
  AddCommand(ID_FILE_EXPORTSCENE, "File/Export Scene", {}, R::AtLeastOneSurface,
    [this] { OnExportScene(); });
  AddCommand(ID_FILE_EXPORTINSPECTIONREPORT, "File/Export Inspection Report", {},
    R::AtLeastTwoSurfaces,
    [this]
    {
      // The last surface with distances, and the surface before it as the likely target.
      const C3DScene& shown = GetScene();
      // Searches from the last surface backwards for one whose scalars have a single component.
      // With surfaces 0 to 3 and such scalars on 2 only, it compares 2 against 1. If none has
      // them, the last surface is proposed.
      int compared = shown.GetNumberOfSurfaces() - 1;
      for (int i = compared; i >= 0; --i)
      {
        vtkDataArray* scalars = shown.GetPolyData(i)->GetPointData()->GetScalars();
        if (scalars && scalars->GetNumberOfComponents() == 1)
        {
          compared = i;
          break;
        }
      }
      // Surface 0 has none before it, so surface 1 becomes its target; the rule guarantees that
      // there are two. The null pointer says that the options of the comparison are not known.
      ExportInspectionReport(compared, compared == 0 ? 1 : compared - 1, nullptr);
    });
  AddCommand(ID_APP_EXIT, "File/Exit", {}, R::Always, [this] { close(); });

  // Edit
  AddCommand(ID_EDIT_UNDO, "Edit/Undo",
    { QKeySequence(Qt::CTRL | Qt::Key_Z), QKeySequence(Qt::ALT | Qt::Key_Backspace) }, R::CanUndo,
    [this] { OnUndo(); });
  AddCommand(ID_EDIT_REDO, "Edit/Redo",
    { QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y) },
    R::CanRedo, [this] { OnRedo(); });
  // Cut, Copy and Paste have no handler, and IsCommandEnabled keeps a command without one disabled
  // whatever its rule says.
  AddCommand(ID_EDIT_CUT, "Edit/Cut",
    { QKeySequence(Qt::CTRL | Qt::Key_X), QKeySequence(Qt::SHIFT | Qt::Key_Delete) }, R::Always,
    {});
  AddCommand(ID_EDIT_COPY, "Edit/Copy",
    { QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert) }, R::Always, {});
  AddCommand(ID_EDIT_PASTE, "Edit/Paste",
    { QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert) }, R::Always,
    {});
  AddCommand(ID_CREATE_CYLINDER, "Edit/Create/Cylinder", {}, R::Always,
    [this] { RunOperationCommand("create-cylinder"); });
  AddCommand(ID_CREATE_CUBE, "Edit/Create/Cube", {}, R::Always,
    [this] { RunOperationCommand("create-cube"); });
  AddCommand(ID_CREATE_SPHERE, "Edit/Create/Sphere", {}, R::Always,
    [this] { RunOperationCommand("create-sphere"); });
  AddCommand(ID_CREATE_TRAPEZOID, "Edit/Create/Trapezoid", {}, R::Always,
    [this] { RunOperationCommand("create-trapezoid"); });
  AddCommand(ID_MANIPULATE_SUBDIVIDE, "Edit/Manipulate/Subdivide", {}, R::AtLeastOneSurface,
    [this] { RunOperationCommand("subdivide"); });
  AddCommand(ID_MANIPULATE_DECIMATE, "Edit/Manipulate/Decimate", {}, R::AtLeastOneSurface,
    [this] { RunOperationCommand("decimate"); });
  AddCommand(ID_MANIPULATE_SMOOTH, "Edit/Manipulate/Smooth", {}, R::AtLeastOneSurface,
    [this] { RunOperationCommand("smooth"); });

  // View
  AddCommand(
    ID_VIEW_TOOLBAR, "View/Toolbar", {}, R::Always,
    [this] { toolBar_->setVisible(!toolBar_->isVisible()); },
    [this] { return toolBar_ && toolBar_->isVisible(); });
  AddCommand(
    ID_VIEW_STATUS_BAR, "View/Status Bar", {}, R::Always,
    [this] { statusBar()->setVisible(!statusBar()->isVisible()); },
    [this] { return statusBar()->isVisible(); });
  AddCommand(
    ID_VIEW_SCALARBAR, "View/Scalarbar", {}, R::Always,
    [this, &scene]
    {
      scene.SetScalarBarVisible(!scene.GetScalarBarVisible());
      Redraw();
    },
    [&scene] { return scene.GetScalarBarVisible(); });
  AddCommand(ID_VIEW_SURFACEVALUES, "View/Surface Values", {}, R::AtLeastOneSurface,
    [this] { OnSurfaceValues(); });
  // R, as in the toolkit's own interactor.
  AddCommand(ID_VIEW_FITALL, "View/Fit All", { QKeySequence(Qt::Key_R) }, R::AtLeastOneSurface,
    [this] { FitAll(); });
  AddCommand(
    ID_VIEW_AXES, "View/Axes", {}, R::Always,
    [this, &scene]
    {
      scene.SetAxesVisible(!scene.GetAxesVisible());
      Redraw();
    },
    [&scene] { return scene.GetAxesVisible(); });
  AddCommand(
    ID_VIEW_ROTATECAMERA, "View/Rotate Camera", {}, R::Always, [this] { OnRotateCamera(); },
    [&view] { return view.GetRotating(); });
  AddCommand(
    ID_ANIMATE_MODES, "View/Animate/modes", {}, R::AtLeastTwoSurfaces, [this] { OnAnimateModes(); },
    [this] { return animating_; });
  // The preset commands follow the scene's presets in their order (Front ... Isometric).
  static_assert(ID_CAMERA_ISOMETRIC == ID_CAMERA_FRONT + kelvora::kNumberOfCameraPresets - 1,
    "one camera command per preset");
  for (int i = 0; i < kelvora::kNumberOfCameraPresets; ++i)
  {
    // The number is copied into the handler, since the loop variable is gone by the time the
    // command runs.
    const int id = ID_CAMERA_FRONT + i;
    QString name = kelvora::CameraPresets()[i].name;
    name[0] = name[0].toUpper();
    AddCommand(id, "View/Camera/" + name, {}, R::Always, [this, id] { OnCameraPreset(id); });
  }
  AddCommand(ID_CAMERA_SAVE, "View/Camera/Save", {}, R::Always, [this] { OnCameraSave(); });
  AddCommand(ID_CAMERA_LOAD, "View/Camera/Load", {}, R::Always, [this] { OnCameraLoad(); });

  // Options
  AddCommand(
    ID_OPTIONS_ACTORTRACKBALLMODE, "Options/Actor Trackball Mode", {}, R::Always,
    [&view] { view.SetActorMode(!view.GetActorMode()); }, [&view] { return view.GetActorMode(); });
  AddCommand(ID_ACTOR_MODE_ON, "", { QKeySequence(Qt::Key_A) }, R::Always,
    [&view] { view.SetActorMode(true); });
  AddCommand(ID_CAMERA_MODE_ON, "", { QKeySequence(Qt::Key_C) }, R::Always,
    [&view] { view.SetActorMode(false); });
  AddCommand(ID_OPTIONS_OBJECTPROPERTIES, "Options/Object Properties", {}, R::AtLeastOneSurface,
    [this] { OnObjectProperties(); });
  AddCommand(ID_OPTIONS_BACKGROUNDCOLOR, "Options/Background Color", {}, R::Always,
    [this] { OnBackgroundColor(); });
  AddCommand(
    ID_OPTIONS_GRADIENTBACKGROUND, "Options/Gradient Background", {}, R::Always,
    [this, &scene]
    {
      scene.SetGradientBackgroundVisible(!scene.GetGradientBackground()->GetVisibility());
      Redraw();
    },
    [&scene] { return scene.GetGradientBackground()->GetVisibility() != 0; });
  // The names have to stand in the order of the scene's preset numbers, with one for each: the
  // loop uses the same index for the name, the command number and the preset.
  const char* presets[] = { "Rainbow", "Blue-Skin", "Grey-Blue", "Inverse Rainbow",
    "Dark Gray-Golden", "Hot", "Bone" };
  for (int preset = 0; preset < C3DScene::kNumberOfColorPresets; ++preset)
  {
    AddCommand(
      ID_SCALABAR_RAINBOW + preset, QString("Options/Scalabar/") + presets[preset], {}, R::Always,
      [this, preset]
      {
        SetColorPreset(preset);
        Redraw();
      },
      [this, preset] { return colorPreset_ == preset; });
  }

  // Manipulate
  AddCommand(
    ID_MANIPULATE_CUTPLANE, "Manipulate/Cutplane", {}, R::NoMarkerSphere, [this] { OnCutPlane(); },
    [&view] { return view.GetPlaneSurface() >= 0; });
  AddCommand(
    ID_MANIPULATE_MARKERSPHERE, "Manipulate/Marker Sphere", {}, R::NoCutPlane,
    [this] { OnMarkerSphere(); }, [&view] { return view.GetSphereSurface() >= 0; });
  AddCommand(ID_MANIPULATE_MARKERVALUE, "Manipulate/Marker Value", {}, R::Always,
    [this] { OnMarkerValue(); });
  // "+" needs Shift on many keyboards, so Shift cannot tell the size keys from the value keys
  // (the two shortcuts were ambiguous and neither worked): + and = raise the value, with or
  // without Shift, and Ctrl with them changes the size.
  AddCommand(ID_MARKER_VALUE_UP, "",
    { QKeySequence(Qt::Key_Equal), QKeySequence(Qt::Key_Plus),
      QKeySequence(Qt::SHIFT | Qt::Key_Plus), QKeySequence(Qt::SHIFT | Qt::Key_Equal) },
    R::Always, [this] { OnMarkerValueStep(ID_MARKER_VALUE_UP); });
  AddCommand(ID_MARKER_VALUE_DOWN, "", { QKeySequence(Qt::Key_Minus) }, R::Always,
    [this] { OnMarkerValueStep(ID_MARKER_VALUE_DOWN); });
  AddCommand(ID_MARKER_RADIUS_UP, "",
    { QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal),
      QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Plus) },
    R::Always, [this] { OnMarkerValueStep(ID_MARKER_RADIUS_UP); });
  AddCommand(ID_MARKER_RADIUS_DOWN, "",
    { QKeySequence(Qt::CTRL | Qt::Key_Minus),
      QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Underscore) },
    R::Always, [this] { OnMarkerValueStep(ID_MARKER_RADIUS_DOWN); });
  AddCommand(
    ID_SPACE_KEY, "", { QKeySequence(Qt::Key_Space) }, R::Always, [this] { OnSpaceKey(); });
  AddCommand(ID_MIRROR_IN_PLANE, "", { QKeySequence(Qt::Key_M) }, R::Always,
    [this]
    {
      if (view_->GetPlaneSurface() >= 0)
      {
        const int index = view_->GetPlaneSurface();
        // The undo step is recorded before the change, because it has to hold the state from
        // before it. When nothing was mirrored the step is dropped again, so that Undo does not
        // offer a step without effect.
        GetScene().RecordUndoStep("Mirror " + GetScene().GetSurfaceName(index));
        if (!GetScene().MirrorInPlane(index))
        {
          GetScene().DropLastUndoStep();
        }
        RefreshAfterChange();
      }
    });

  // Process: the processing commands arrive with their operations.
  AddCommand(ID_PROCESS_COMPARE, "Process/Compare", {}, R::AtLeastTwoSurfaces,
    [this] { RunOperationCommand("compare"); });
  AddCommand(ID_PROCESS_ICP, "Process/ICP", {}, R::AtLeastTwoSurfaces,
    [this] { RunOperationCommand("icp"); });
  AddCommand(ID_PROCESS_FLIPOBJECT, "Process/Flip Object", {}, R::AtLeastOneSurface,
    [this] { RunOperationCommand("flip-object"); });
  AddCommand(
    ID_PROCESS_FLIPPLANE, "Process/Flip plane", {}, R::PlaneShown, [this] { OnFlipPlane(); });
  AddCommand(ID_NORMALS_CALCULATE, "Process/Normals/Calculate", {}, R::AtLeastOneSurface,
    [this] { RunOperationCommand("calculate-normals"); });
  AddCommand(ID_NORMALS_VISUALISE, "Process/Normals/Visualise", {}, R::AtLeastOneSurface,
    [this] { RunOperationCommand("visualise-normals"); });
  AddCommand(ID_NORMALS_FROMCAMERA, "Process/Normals/Create from Camera", {}, R::AtLeastOneSurface,
    [this] { RunOperationCommand("normals-from-camera"); });
  AddCommand(ID_NORMALS_PCA, "Process/Normals/PCA normals", {}, R::AtLeastOneSurface,
    [this] { RunOperationCommand("pca-normals"); });
  AddCommand(ID_SCALARS_THRESHOLD, "Process/Scalars/Scalar Threshold", {}, R::AtLeastOneSurface,
    [this] { RunOperationCommand("scalar-threshold"); });
  AddCommand(ID_SCALARS_FILTERING, "Process/Scalars/Scalar Filtering", {}, R::AtLeastOneSurface,
    [this] { RunOperationCommand("scalar-filter"); });
  AddCommand(ID_PROCESS_FEATUREEDGES, "Process/Calculate Feature Edges", {}, R::AtLeastOneSurface,
    [this] { RunOperationCommand("feature-edges"); });
  AddCommand(ID_PROCESS_CONNECTIVITY, "Process/Connectivity", {}, R::AtLeastOneSurface,
    [this] { RunOperationCommand("connectivity"); });
  AddCommand(ID_PROCESS_CLOSEHOLES, "Process/Close Holes", {}, R::AtLeastOneSurface,
    [this] { RunOperationCommand("close-holes"); });
  AddCommand(ID_PROCESS_FINDCLOSESTPOINTS, "Process/Find Closest Points", {}, R::AtLeastTwoSurfaces,
    [this] { RunOperationCommand("find-closest-points"); });
  AddCommand(ID_PROCESS_MERGEPOINTS, "Process/Merge Points", {}, R::AtLeastOneSurface,
    [this] { RunOperationCommand("merge-points"); });
  AddCommand(ID_PROJECTING_SURFACEONSURFACE, "Process/Projecting/Surface on Surface", {},
    R::AtLeastTwoSurfaces, [this] { RunOperationCommand("project"); });
  AddCommand(ID_RECONSTRUCTION_MRF, "Process/Surface Reconstruction/MRF", {}, R::AtLeastOneSurface,
    [this] { RunOperationCommand("reconstruct"); });
  AddCommand(ID_PROCESS_RANDOMRESAMPLING, "Process/Random Point Resampling", {},
    R::AtLeastOneSurface, [this] { RunOperationCommand("random-resample"); });
  AddCommand(ID_PROCESS_SUBSAMPLING, "Process/Point Cloud Subsampling", {}, R::AtLeastOneSurface,
    [this] { RunOperationCommand("subsample"); });
  AddCommand(ID_PROCESS_MERGEALLSETS, "Process/Merge all sets", {}, R::AtLeastOneSurface,
    [this] { RunOperationCommand("merge-all-sets"); });
  AddCommand(ID_PROCESS_REMESH, "Process/Remesh", {}, R::AtLeastOneSurface,
    [this] { RunOperationCommand("remesh"); });

  // Help
  AddCommand(ID_HELP_HELP, "Help/Help", {}, R::Always, [this] { OnHelp(); });
  AddCommand(ID_HELP_F1, "", { QKeySequence(Qt::Key_F1) }, R::Always, [this] { OnHelp(); });
  AddCommand(ID_APP_ABOUT, "Help/About Kelvora...", {}, R::Always, [this] { OnAbout(); });
  // The window has a single pane; these keep the keyboard focus on the 3D view.
  AddCommand(
    ID_NEXT_PANE, "", { QKeySequence(Qt::Key_F6) }, R::Always, [this] { OnNextPane(true); });
  AddCommand(ID_PREV_PANE, "", { QKeySequence(Qt::SHIFT | Qt::Key_F6) }, R::Always,
    [this] { OnNextPane(false); });
  // Keys bound to nothing, so that the interactor does not act on them.
  AddCommand(ID_KEY_E, "", { QKeySequence(Qt::Key_E) }, R::Always, [] {});
  AddCommand(ID_KEY_Q, "", { QKeySequence(Qt::Key_Q) }, R::Always, [] {});
}

//------------------------------------------------------------------------------
void CMainFrame::BuildToolBar()
{
  toolBar_ = addToolBar("Toolbar");
  toolBar_->setObjectName("MainToolBar");
  // Pairs a command with its icon. The buttons use the same QAction objects as the menus, so text,
  // enabled state and handler are shared and need no updating here.
  struct Button
  {
    int id;
    QStyle::StandardPixmap icon;
  };
  const Button buttons[] = {
    { ID_FILE_OPENFILE, QStyle::SP_DialogOpenButton },
    { ID_FILE_SAVEFILE, QStyle::SP_DialogSaveButton },
    { ID_EDIT_UNDO, QStyle::SP_ArrowBack },
    { ID_FILE_SAVESCREENSHOT, QStyle::SP_DesktopIcon },
    { ID_HELP_HELP, QStyle::SP_DialogHelpButton },
  };
  for (const Button& button : buttons)
  {
    // GetAction returns null for an unknown number and the result is used directly, so a command
    // listed here has to be registered in BuildCommands.
    QAction* action = GetAction(button.id);
    action->setIcon(style()->standardIcon(button.icon));
    toolBar_->addAction(action);
  }
}

//------------------------------------------------------------------------------
QAction* CMainFrame::GetAction(int id) const
{
  const auto found = commands_.find(id);
  return found == commands_.end() ? nullptr : found->second.action;
}

//------------------------------------------------------------------------------
bool CMainFrame::RuleHolds(EnableRule rule)
{
  // Tests a rule against the state of the moment and stores nothing. Whether a command may run
  // beside a background operation is decided in IsCommandEnabled, apart from Undo and Redo, which
  // refuse it here too.
  C3DScene& scene = GetScene();
  const int surfaces = scene.GetNumberOfSurfaces();
  switch (rule)
  {
    case EnableRule::Always:
      return true;
    case EnableRule::AtLeastOneSurface:
      return surfaces >= 1;
    case EnableRule::AtLeastTwoSurfaces:
      return surfaces >= 2;
    case EnableRule::PlaneShown:
      return view_->GetPlaneSurface() >= 0;
    case EnableRule::CutPlaneSurfaceHasBackup:
      return scene.HasBackup(view_->GetPlaneSurface());
    case EnableRule::CanUndo:
      return !run_ && !scene.GetUndoDescription().empty();
    case EnableRule::CanRedo:
      return !run_ && !scene.GetRedoDescription().empty();
    // This rule and the next keep the two widgets apart: while the sphere is shown the plane
    // command is off, and the other way round. The shown widget's own command stays on, so that it
    // can remove it.
    case EnableRule::NoMarkerSphere:
      return surfaces >= 1 && view_->GetSphereSurface() < 0;
    case EnableRule::NoCutPlane:
      return surfaces >= 1 && view_->GetPlaneSurface() < 0;
  }
  return false;
}

//------------------------------------------------------------------------------
bool CMainFrame::IsCommandEnabled(int id)
{
  // A command needs a registered handler and a rule that holds. During a background operation it
  // must also be one that AvailableWhileRunning lets through.
  const auto found = commands_.find(id);
  return found != commands_.end() && found->second.handler && RuleHolds(found->second.enable) &&
    (!run_ || AvailableWhileRunning(id));
}

//------------------------------------------------------------------------------
bool CMainFrame::AvailableWhileRunning(int id) const
{
  // Names the commands that may run while an operation works on its copy of the scene. Commands
  // that are not listed are refused, so a new command is blocked during a run until it is added
  // here.
  if (id >= ID_CAMERA_FRONT && id < ID_CAMERA_FRONT + kelvora::kNumberOfCameraPresets)
  {
    return true;
  }
  // The colour presets have consecutive numbers, as the camera presets do, so a range stands for
  // the whole group.
  if (id >= ID_SCALABAR_RAINBOW && id < ID_SCALABAR_RAINBOW + C3DScene::kNumberOfColorPresets)
  {
    return true;
  }
  switch (id)
  {
    // Looking at the scene, the view and the program.
    case ID_FILE_SAVESCREENSHOT:
    case ID_FILE_EXPORTSCENE:
    case ID_FILE_LOADPLANE:
    case ID_FILE_SAVEPLANE:
    // Exit may be chosen during a run: it closes the window, and closeEvent then cancels the
    // operation first and closes afterwards.
    case ID_APP_EXIT:
    case ID_VIEW_TOOLBAR:
    case ID_VIEW_STATUS_BAR:
    case ID_VIEW_SCALARBAR:
    case ID_VIEW_SURFACEVALUES:
    case ID_VIEW_AXES:
    case ID_VIEW_ROTATECAMERA:
    case ID_CAMERA_SAVE:
    case ID_CAMERA_LOAD:
    case ID_CAMERA_MODE_ON:
    case ID_OPTIONS_BACKGROUNDCOLOR:
    case ID_OPTIONS_GRADIENTBACKGROUND:
    case ID_MANIPULATE_MARKERVALUE:
    case ID_MARKER_VALUE_UP:
    case ID_MARKER_VALUE_DOWN:
    case ID_MARKER_RADIUS_UP:
    case ID_MARKER_RADIUS_DOWN:
    case ID_HELP_HELP:
    case ID_HELP_F1:
    case ID_APP_ABOUT:
    case ID_NEXT_PANE:
    case ID_PREV_PANE:
    case ID_KEY_E:
    case ID_KEY_Q:
      return true;
    case ID_ANIMATE_MODES:
      return animating_; // stopping it only: starting adds a surface
    default:
      return false;
  }
}

//------------------------------------------------------------------------------
bool CMainFrame::IsCommandChecked(int id)
{
  const auto found = commands_.find(id);
  return found != commands_.end() && found->second.checked && found->second.checked();
}

//------------------------------------------------------------------------------
void CMainFrame::UpdateCommandStates()
{
  // Brings the actions into line with the present state. A checkable action flips its own mark
  // when it is triggered, so the mark is set here from the state that the command really controls.
  for (auto& [id, command] : commands_)
  {
    command.action->setEnabled(IsCommandEnabled(id));
    if (command.checked)
    {
      command.action->setChecked(command.checked());
    }
  }
  // The menu says what the next Undo and Redo do.
  const std::string undo = GetScene().GetUndoDescription();
  // The two entries below are read with operator[], so the commands must have been built before
  // the first call.
  const std::string redo = GetScene().GetRedoDescription();
  commands_[ID_EDIT_UNDO].action->setText(
    undo.empty() ? QString("Undo") : "Undo " + QString::fromStdString(undo));
  commands_[ID_EDIT_REDO].action->setText(
    redo.empty() ? QString("Redo") : "Redo " + QString::fromStdString(redo));
}

//------------------------------------------------------------------------------
bool CMainFrame::RunCommand(int id)
{
  // The action's state may be older than the scene's, so the rule is tested again at the moment of
  // the call. A refusal also refreshes the actions, which takes back a check mark that the click
  // has flipped.
  if (!IsCommandEnabled(id))
  {
    UpdateCommandStates();
    return false;
  }
  // A handler may run dialogs and event loops of its own, so the state can be quite different when
  // it returns. The refresh after it therefore covers the whole set of commands.
  commands_[id].handler();
  UpdateCommandStates();
  return true;
}

//------------------------------------------------------------------------------
void CMainFrame::Redraw()
{
  view_->Redraw();
}

//------------------------------------------------------------------------------
void CMainFrame::RefreshAfterChange()
{
  // For changes to the set of surfaces or their data: an open properties dialog lists the surfaces
  // and has to be rebuilt, then the picture and the command states follow.
  if (propertiesDialog_)
  {
    propertiesDialog_->RebuildList();
  }
  Redraw();
  UpdateCommandStates();
}

//------------------------------------------------------------------------------
bool CMainFrame::LoadFileWithTitle(const std::string& path)
{
  // The camera is fitted before a failure is reported, so the picture is up to date behind the
  // message box.
  std::vector<std::string> failures;
  const bool loaded = LoadOneFileWithTitle(path, failures);
  if (loaded)
  {
    FitAll();
  }
  ReportFailures(failures);
  return loaded;
}

//------------------------------------------------------------------------------
void CMainFrame::LoadFilesWithTitle(const std::vector<std::string>& paths)
{
  std::vector<std::string> failures;
  bool loaded = false;
  for (const std::string& path : paths)
  {
    // The load stands on the left of the "or" so that it runs for each path. The other way round,
    // the first success would skip the files after it.
    loaded = LoadOneFileWithTitle(path, failures) || loaded;
  }
  if (loaded)
  {
    // Every file in view, not only the first.
    FitAll();
    if (paths.size() == 1)
    {
      // A single file is named in the status bar. For several, the count relies on
      // LoadOneFileWithTitle adding exactly one line per failed file: 5 paths with 2 failures give
      // "Loaded 3 of 5 files".
      SayDone("Loaded", paths.front());
    }
    else
    {
      statusPane1_->setText(QString("Loaded %1 of %2 files")
                              .arg(static_cast<int>(paths.size() - failures.size()))
                              .arg(static_cast<int>(paths.size())));
    }
  }
  ReportFailures(failures);
}

//------------------------------------------------------------------------------
void CMainFrame::FitAll()
{
  GetScene().GetRenderer()->ResetCamera();
  Redraw();
}

//------------------------------------------------------------------------------
bool CMainFrame::LoadOneFileWithTitle(const std::string& path, std::vector<std::string>& failures)
{
  C3DScene& scene = GetScene();
  // Does the part common to opening, dropping and handing over: it loads, sets the window title
  // and redraws. It shows no message and leaves the camera alone, so that callers with several
  // files can report the failures together.
  if (!scene.LoadFile(path))
  {
    failures.push_back(FileFailureText(kReadFailure, path, scene.GetLastFileError()));
    return false;
  }
  QString title = QString::fromStdString(path);
  // With more than one surface in the scene the title can name only the last file, and says so.
  if (scene.GetNumberOfSurfaces() > 1)
  {
    title += " (latest read)";
  }
  setWindowTitle(title);
  Redraw();
  return true;
}

//------------------------------------------------------------------------------
void CMainFrame::ReportFailures(const std::vector<std::string>& failures)
{
  if (!failures.empty())
  {
    // The box runs its own event loop; hand-overs that fail meanwhile wait for it to close and
    // then get a message of their own.
    const bool previous = showingFailures_;
    // The earlier value is put back afterwards, so that a report shown inside another one does not
    // clear the flag while the outer box is still open.
    showingFailures_ = true;
    kelvora::showError(JoinFailureLines(failures, kMaximumListedFailures));
    showingFailures_ = previous;
    // Failures that came in while the box was open found ReportHandOverFailures blocked, so the
    // timer is started again for them here.
    if (!showingFailures_ && !handOverFailures_.empty())
    {
      handOverReport_->start();
    }
  }
}

//------------------------------------------------------------------------------
void CMainFrame::HandleCopyDataPayload(const QByteArray& payload)
{
  if (run_)
  {
    // The payload is copied into a function that RunOperationCommand calls when the run has ended.
    // Loading now would change the scene while an operation works on a copy of its earlier state.
    waitingForRun_.push_back([this, payload] { HandleCopyDataPayload(payload); });
    return;
  }
  std::string path;
  // Only a complete path goes on to the loading below. The two other results are queued as failure
  // lines and leave the scene unchanged.
  switch (ParseCopyDataPayload(payload, path))
  {
    case CopyDataPayload::Empty:
      QueueHandOverFailure("An empty COPY_DATA Windows message was received");
      return;
    case CopyDataPayload::Malformed:
      QueueHandOverFailure(
        "A file name handed over to Kelvora was incomplete or too long and has been ignored");
      return;
    case CopyDataPayload::Path:
      break;
  }
  std::vector<std::string> failures;
  if (LoadOneFileWithTitle(path, failures))
  {
    GetScene().GetRenderer()->ResetCamera();
  }
  RefreshAfterChange();
  // Failures go through the queue and not straight into a box, since another process may hand over
  // many files one by one.
  for (const std::string& failure : failures)
  {
    QueueHandOverFailure(failure);
  }
}

//------------------------------------------------------------------------------
void CMainFrame::QueueHandOverFailure(const std::string& line)
{
  handOverFailures_.push_back(line);
  // Each new failure restarts the wait, so that a burst of hand-overs gives one message.
  handOverReport_->start();
}

//------------------------------------------------------------------------------
void CMainFrame::ReportHandOverFailures()
{
  // While a message about failed files is on the screen, later failures wait for the next one
  // instead of stacking boxes on top of it.
  if (showingFailures_ || handOverFailures_.empty())
  {
    return;
  }
  // The list is emptied before the box opens. Failures that arrive while it is open then start a
  // new list and are not lost or shown twice.
  std::vector<std::string> failures;
  failures.swap(handOverFailures_);
  ReportFailures(failures);
}

//------------------------------------------------------------------------------
void CMainFrame::SetColorPreset(int preset)
{
  // Remembers the preset for the check marks of the preset commands and hands it to the scene. It
  // does not draw, so callers redraw when they have finished their changes.
  colorPreset_ = preset;
  GetScene().ApplyColorPreset(preset);
}

//------------------------------------------------------------------------------
QString CMainFrame::GetStatusText() const
{
  return statusPane1_->text();
}

//------------------------------------------------------------------------------
QString CMainFrame::GetCopyDataServerName() const
{
  return copyData_ ? copyData_->GetServerName() : QString();
}

//------------------------------------------------------------------------------
void CMainFrame::dragEnterEvent(QDragEnterEvent* event)
{
  // Accepts a drag as soon as it carries URLs. Whether they name local files is tested only after
  // the drop, where a refusal can be explained.
  if (event->mimeData()->hasUrls())
  {
    event->acceptProposedAction();
  }
}

//------------------------------------------------------------------------------
void CMainFrame::dropEvent(QDropEvent* event)
{
  LoadDroppedFiles(event->mimeData()->urls());
  event->acceptProposedAction();
}

//------------------------------------------------------------------------------
void CMainFrame::LoadDroppedFiles(const QList<QUrl>& files)
{
  if (run_)
  {
    // The list is copied into the waiting function, because the drop event is gone by the time the
    // run has ended.
    waitingForRun_.push_back([this, files] { LoadDroppedFiles(files); });
    return;
  }
  std::vector<std::string> failures;
  for (const QUrl& url : files)
  {
    if (url.isLocalFile())
    {
      if (LoadOneFileWithTitle(url.toLocalFile().toStdString(), failures))
      {
        GetScene().GetRenderer()->ResetCamera();
      }
    }
    else
    {
      // A URL that is not a local file becomes a failure line like an unreadable file, so one
      // message covers the whole drop and the other files are still loaded.
      failures.push_back(FileFailureText(
        kReadFailure, url.toDisplayString().toStdString(), "not a file on this computer"));
    }
  }
  RefreshAfterChange();
  ReportFailures(failures);
}

//------------------------------------------------------------------------------
void CMainFrame::OnFileOpen()
{
  QFileDialog chooser(this, "Open File", QString(), kOpenFilter);
  chooser.setFileMode(QFileDialog::ExistingFiles);
  // The filter chosen last time, else every file the program reads.
  chooser.selectNameFilter(openFilter_.isEmpty() ? QString(kAllSupportedFilter) : openFilter_);
  // With the dialog cancelled, the remembered filter stays as it was.
  if (dialogRunner_(chooser) != QDialog::Accepted || chooser.selectedFiles().isEmpty())
  {
    return;
  }
  openFilter_ = chooser.selectedNameFilter();
  std::vector<std::string> paths;
  for (const QString& path : chooser.selectedFiles())
  {
    paths.push_back(path.toStdString());
  }
  LoadFilesWithTitle(paths);
}

//------------------------------------------------------------------------------
void CMainFrame::OnFileSave()
{
  C3DScene& scene = GetScene();
  // Saving takes two dialogs: the first chooses the surface and the form of the file, the second
  // the path. Cancelling either one ends the command before anything is written.
  CSaveFileDialog options(scene, this);
  if (dialogRunner_(options) != QDialog::Accepted)
  {
    return;
  }
  const int index = options.GetSurfaceIndex();
  QFileDialog chooser(
    this, "Save File", QString::fromStdString(scene.GetSurfaceName(index)), kSaveFilter);
  chooser.setAcceptMode(QFileDialog::AcceptSave);
  // The suffix is added to a name typed without one, so "scan" is saved as "scan.vtk".
  chooser.setDefaultSuffix("vtk");
  if (dialogRunner_(chooser) != QDialog::Accepted || chooser.selectedFiles().isEmpty())
  {
    return;
  }
  const std::string path = chooser.selectedFiles().first().toStdString();
  // The Ascii/Binary choice picks the form of STL and of PCD files; the Write boxes choose the
  // columns of point tables and whether any file keeps the normals and scalars.
  SurfaceWriteOptions writeOptions;
  writeOptions.binarySTL = options.GetBinary();
  writeOptions.asciiPCD = options.GetAscii();
  writeOptions.writeNormals = options.GetWriteNormals();
  writeOptions.writeScalars = options.GetWriteScalars();
  // Each Write box sets two options. Unticking normals gives writeNormals false and omitNormals
  // true, so that the choice also reaches file types that would otherwise keep them.
  writeOptions.omitNormals = !options.GetWriteNormals();
  writeOptions.omitScalars = !options.GetWriteScalars();
  const bool saved = scene.SaveSurface(index, path, options.GetApplyActorTransform(), writeOptions);
  // The surface's file name is now the chosen path; an open properties dialog shows it.
  RefreshAfterChange();
  if (!saved)
  {
    kelvora::showError(FileFailureText(kWriteFailure, path, scene.GetLastFileError()));
    return;
  }
  SayDone("Saved", path);
}

//------------------------------------------------------------------------------
void CMainFrame::OnLoadPlane()
{
  // The command's rule already asks for a shown plane; the pointer is tested again because it is
  // used directly.
  vtkPlaneWidget* plane = view_->GetPlaneWidget();
  if (!plane)
  {
    kelvora::showError(kNoPlane);
    return;
  }
  const QString path =
    QFileDialog::getOpenFileName(this, "Load Plane", QString(), kLoadPlaneFilter);
  if (path.isEmpty())
  {
    return;
  }
  PlanePoints points;
  // The points are read completely before the widget is touched, so a file that cannot be read
  // leaves the plane where it was.
  if (!ReadPlaneFile(path.toStdString(), points))
  {
    kelvora::showError(FileFailureText(kReadFailure, path.toStdString(), ""));
    return;
  }
  // The three points are the origin and the ends of the plane's two edges, in the same order in
  // which OnSavePlane stores them.
  plane->SetOrigin(points[0].data());
  plane->SetPoint1(points[1].data());
  plane->SetPoint2(points[2].data());
  Redraw();
}

//------------------------------------------------------------------------------
void CMainFrame::OnSavePlane()
{
  vtkPlaneWidget* plane = view_->GetPlaneWidget();
  if (!plane)
  {
    kelvora::showError(kNoPlane);
    return;
  }
  QFileDialog chooser(this, "Save Plane", QString(), kSavePlaneFilter);
  chooser.setAcceptMode(QFileDialog::AcceptSave);
  chooser.setDefaultSuffix("vtk");
  if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty())
  {
    return;
  }
  PlanePoints points;
  plane->GetOrigin(points[0].data());
  plane->GetPoint1(points[1].data());
  plane->GetPoint2(points[2].data());
  const std::string path = chooser.selectedFiles().first().toStdString();
  if (!WritePlaneFile(path, points))
  {
    kelvora::showError(FileFailureText(kWriteFailure, path, ""));
  }
}

//------------------------------------------------------------------------------
void CMainFrame::OnCloseAll()
{
  // The properties dialog works on the surfaces that this command removes, so it has to be closed
  // first.
  if (propertiesDialog_)
  {
    kelvora::showError("Please close properties dialog before removing all surfaces");
    return;
  }
  // Asks through dialogRunner_ before surfaces are given up. Up to this point nothing has changed,
  // so a refusal needs no undoing.
  if (!ConfirmDiscard(GetScene(), GetScene().AllSurfaceIndices(), dialogRunner_, this))
  {
    return;
  }
  // Widgets placed on surfaces go with them.
  view_->ToggleCutPlane(-1);
  view_->ToggleMarkerSphere(-1);
  // Recorded while the surfaces still exist, which is what lets Undo bring them back.
  GetScene().RecordUndoStep("Close All");
  GetScene().RemoveAllSurfaces();
  setWindowTitle(programTitle_);
  Redraw();
}

//------------------------------------------------------------------------------
void CMainFrame::OnUndo()
{
  StepThroughHistory(true);
}

//------------------------------------------------------------------------------
void CMainFrame::OnRedo()
{
  StepThroughHistory(false);
}

//------------------------------------------------------------------------------
void CMainFrame::StepThroughHistory(bool back)
{
  // The widgets go back on the surfaces they were on, whose records the history replaces.
  const int plane = view_->GetPlaneSurface();
  const int sphere = view_->GetSphereSurface();
  view_->ToggleCutPlane(-1);
  view_->ToggleMarkerSphere(-1);
  C3DScene& scene = GetScene();
  if (back ? scene.Undo() : scene.Redo())
  {
    // A widget returns only if its surface's index still exists after the step: a plane on surface
    // 2 stays off when the step leaves two surfaces. One branch is enough, as the command rules
    // let only one of the widgets be shown.
    if (plane >= 0 && plane < scene.GetNumberOfSurfaces())
    {
      view_->ToggleCutPlane(plane);
    }
    else if (sphere >= 0 && sphere < scene.GetNumberOfSurfaces())
    {
      view_->ToggleMarkerSphere(sphere);
    }
  }
  RefreshAfterChange();
}

//------------------------------------------------------------------------------
void CMainFrame::OnSurfaceValues()
{
  CSurfaceValuesDialog dialog(GetScene(), 0, this);
  dialogRunner_(dialog);
}

//------------------------------------------------------------------------------
void CMainFrame::OnObjectProperties()
{
  // There is at most one properties dialog. Asking for it again brings the open one to the front.
  if (propertiesDialog_)
  {
    propertiesDialog_->raise();
    propertiesDialog_->activateWindow();
    return;
  }
  // The dialog is shown without blocking, so the user can work in the main window meanwhile. Its
  // signals keep the frame up to date.
  auto* dialog = new CObjectPropertiesDialog(GetScene(), this);
  // Calls the frame's runner through a function of its own, so a runner that is exchanged later
  // also serves the dialogs opened from here.
  dialog->SetDialogRunner([this](QDialog& modal) { return dialogRunner_(modal); });
  connect(dialog, &CObjectPropertiesDialog::Changed, this,
    [this]
    {
      Redraw();
      UpdateCommandStates();
    });
  connect(dialog, &CObjectPropertiesDialog::SurfaceRemoved, this, &CMainFrame::OnSurfaceRemoved);
  // The frame forgets the dialog as soon as it closes (it is deleted a moment later). When
  // `destroyed` arrives the dialog is a plain QObject in its destructor: only addresses are
  // compared (the QPointer's own comparison would cast it back to the dialog's type).
  const QObject* dialogObject = dialog;
  const auto forget = [this, dialogObject]
  {
    // Runs for `finished` and again for `destroyed`. By the second time a new dialog may already
    // be open, and the comparison keeps the old one's end from making the frame forget it.
    if (propertiesObject_ == dialogObject)
    {
      propertiesDialog_.clear();
      propertiesObject_ = nullptr;
    }
  };
  connect(dialog, &QDialog::finished, this, forget);
  connect(dialog, &QObject::destroyed, this, forget);
  propertiesDialog_ = dialog;
  propertiesObject_ = dialog;
  dialog->show();
}

//------------------------------------------------------------------------------
void CMainFrame::OnSurfaceRemoved(int index)
{
  // A widget on the deleted surface goes with it; one on a later surface is put back on the same
  // surface under its new index, where it was.
  const int planeSurface = view_->GetPlaneSurface();
  // Called after the surface has gone, while the view still holds the old index. With the plane on
  // surface 3 and surface 1 removed, it is rebuilt on 2; with the plane on 1 itself it is only
  // taken down. No plane is -1, which is below any removed index.
  if (planeSurface >= index)
  {
    double origin[3];
    double point1[3];
    double point2[3];
    vtkPlaneWidget* plane = view_->GetPlaneWidget();
    // The position is read before the toggle, because that destroys the widget and the new one is
    // placed by the surface's bounds.
    plane->GetOrigin(origin);
    plane->GetPoint1(point1);
    plane->GetPoint2(point2);
    view_->ToggleCutPlane(-1);
    if (planeSurface > index)
    {
      view_->ToggleCutPlane(planeSurface - 1);
      plane = view_->GetPlaneWidget();
      plane->SetOrigin(origin);
      plane->SetPoint1(point1);
      plane->SetPoint2(point2);
    }
  }
  const int sphereSurface = view_->GetSphereSurface();
  // The sphere is moved in the same way, with its centre and radius in place of the three points.
  if (sphereSurface >= index)
  {
    double center[3];
    vtkSphereWidget* sphere = view_->GetSphereWidget();
    sphere->GetCenter(center);
    const double radius = sphere->GetRadius();
    view_->ToggleMarkerSphere(-1);
    if (sphereSurface > index)
    {
      view_->ToggleMarkerSphere(sphereSurface - 1);
      sphere = view_->GetSphereWidget();
      sphere->SetCenter(center);
      sphere->SetRadius(radius);
    }
  }
  // A running animation follows its surfaces at once; when one of them was deleted it stops now
  // (and ends its movie) instead of at its next tick.
  if (animating_ && !animation_.Follow(GetScene()))
  {
    StopAnimation();
    kelvora::showError(kAnimationStopped);
  }
  UpdateCommandStates();
}

//------------------------------------------------------------------------------
void CMainFrame::OnRotateCamera()
{
  view_->SetRotating(!view_->GetRotating());
}

//------------------------------------------------------------------------------
void CMainFrame::OnCameraPreset(int id)
{
  // Turns the command number back into the preset's index; BuildCommands numbers the commands from
  // ID_CAMERA_FRONT on.
  const int index = id - ID_CAMERA_FRONT;
  if (index < 0 || index >= kelvora::kNumberOfCameraPresets)
  {
    return;
  }
  const kelvora::CameraPreset& preset = kelvora::CameraPresets()[index];
  kelvora::ApplyCameraPreset(GetScene().GetRenderer(), preset.position, preset.viewUp);
  view_->Redraw();
}

//------------------------------------------------------------------------------
void CMainFrame::OnBackgroundColor()
{
  double rgb[3];
  GetScene().GetRenderer()->GetBackground(rgb);
  // The renderer keeps colours from 0 to 1 and the chosen colour is read as 0 to 255, hence the
  // divisions below. Cancelling gives an invalid colour, and the background stays.
  const QColor chosen =
    QColorDialog::getColor(QColor::fromRgbF(rgb[0], rgb[1], rgb[2]), this, "Background Color");
  if (!chosen.isValid())
  {
    return;
  }
  GetScene().GetRenderer()->SetBackground(
    chosen.red() / 255.0, chosen.green() / 255.0, chosen.blue() / 255.0);
  Redraw();
}

//------------------------------------------------------------------------------
int CMainFrame::ChooseSurface()
{
  // A cancelled choice returns -1, which no surface has as its index.
  CSurfaceChoiceDialog choice(GetScene(), this);
  return dialogRunner_(choice) == QDialog::Accepted ? choice.GetSurfaceIndex() : -1;
}

//------------------------------------------------------------------------------
void CMainFrame::OnCutPlane()
{
  // A shown plane is removed (index -1); otherwise it goes on the chosen surface.
  int index = -1;
  if (view_->GetPlaneSurface() < 0)
  {
    // A cancelled choice has to end here.  Passed on, its -1 would mean "remove the widget" to the
    // view.
    if ((index = ChooseSurface()) < 0)
    {
      return;
    }
  }
  view_->ToggleCutPlane(index);
  Redraw();
}

//------------------------------------------------------------------------------
void CMainFrame::OnMarkerSphere()
{
  int index = -1;
  if (view_->GetSphereSurface() < 0)
  {
    if ((index = ChooseSurface()) < 0)
    {
      return;
    }
    // The marker's values are painted as scalars, so the scalar bar is switched on to show what
    // the colours stand for. It stays on when the sphere is removed.
    GetScene().SetScalarBarVisible(true);
  }
  view_->ToggleMarkerSphere(index);
  Redraw();
}

//------------------------------------------------------------------------------
void CMainFrame::OnMarkerValue()
{
  CMarkerValueDialog dialog(GetScene().GetMarkerValue(), this);
  if (dialogRunner_(dialog) != QDialog::Accepted)
  {
    return;
  }
  GetScene().SetMarkerValue(dialog.GetValue());
  RefreshMarkerText();
}

//------------------------------------------------------------------------------
void CMainFrame::OnMarkerValueStep(int id)
{
  C3DScene& scene = GetScene();
  // Null while no sphere is shown. The value keys work even so, while the size keys then change
  // nothing.
  vtkSphereWidget* sphere = view_->GetSphereWidget();
  switch (id)
  {
    case ID_MARKER_VALUE_UP:
      scene.SetMarkerValue(scene.GetMarkerValue() + 1);
      break;
    case ID_MARKER_VALUE_DOWN:
      // Going down uses a function of its own and not a plain subtraction, so the lower end is
      // handled where that function is defined.
      scene.SetMarkerValue(DecreasedMarkerValue(scene.GetMarkerValue()));
      break;
    case ID_MARKER_RADIUS_UP:
      if (sphere)
      {
        sphere->SetRadius(sphere->GetRadius() * kRadiusGrowth);
      }
      break;
    case ID_MARKER_RADIUS_DOWN:
      if (sphere)
      {
        sphere->SetRadius(sphere->GetRadius() * kRadiusShrink);
      }
      break;
    default:
      break;
  }
  RefreshMarkerText();
}

//------------------------------------------------------------------------------
void CMainFrame::RefreshMarkerText()
{
  vtkSphereWidget* sphere = view_->GetSphereWidget();
  // The text shows value and radius together, with a radius of 0 when there is no sphere.
  GetScene().SetInfoText(
    MarkerValueText(GetScene().GetMarkerValue(), sphere ? sphere->GetRadius() : 0), true);
  Redraw();
}

//------------------------------------------------------------------------------
void CMainFrame::OnSpaceKey()
{
  // The key has three uses, tried in this order: cut with the plane, paint with the sphere, or
  // pick under the pointer. The plane is handled here because cutting changes the surface and
  // needs an undo step.
  if (view_->GetPlaneSurface() >= 0)
  {
    const int index = view_->GetPlaneSurface();
    GetScene().RecordUndoStep("Cut " + GetScene().GetSurfaceName(index));
    // A cut that fails takes its undo step with it, as in the mirror command.
    if (!GetScene().CutWithPlane(index))
    {
      GetScene().DropLastUndoStep();
    }
    RefreshAfterChange();
    return;
  }
  const std::string text = view_->SpaceKeyAction();
  // Only a pick writes to the status bar, and a pick that hits nothing clears it. Painting returns
  // an empty text, which must not wipe what stands there.
  if (view_->GetSphereSurface() < 0)
  {
    statusPane1_->setText(QString::fromStdString(text));
  }
  RefreshAfterChange();
}

//------------------------------------------------------------------------------
void CMainFrame::OnFlipPlane()
{
  GetScene().FlipPlane();
  Redraw();
}

//------------------------------------------------------------------------------
void CMainFrame::OnNextPane(bool forward)
{
  view_->GetRenderWidget()->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

//------------------------------------------------------------------------------
//------------------------------------------------------------------------------
void CMainFrame::RunOperationCommand(const std::string& name)
{
  // Runs one operation of the catalogue from dialog to result. It returns only when the operation
  // has ended, but an event loop inside keeps the window alive meanwhile. The test of run_ refuses
  // a second operation started from that loop.
  const kelvora::OperationDescription* description = kelvora::findOperation(name);
  if (!description || run_)
  {
    return;
  }
  C3DScene& scene = GetScene();
  kelvora::OperationValues values = kelvora::defaultValues(*description);
  // An operation without a title has no dialog and runs with its default values.
  if (!description->title.empty())
  {
    std::unique_ptr<COperationDialog> dialog;
    // Two operations have dialog classes of their own, and two others use the general dialog with
    // extra behaviour added. The remaining ones are built from their description alone.
    if (name == "icp")
    {
      dialog = std::make_unique<ICPDialog>(scene, this);
    }
    else if (name == "remesh")
    {
      dialog = std::make_unique<CRemeshDialog>(scene, this);
    }
    else if (name == "pca-normals")
    {
      dialog = std::make_unique<COperationDialog>(*description, scene, this);
      PreparePCANormalsDialog(*dialog, scene);
    }
    else if (name == "reconstruct")
    {
      dialog = std::make_unique<COperationDialog>(*description, scene, this);
      PrepareReconstructionDialog(*dialog, scene);
    }
    else
    {
      dialog = std::make_unique<COperationDialog>(*description, scene, this);
    }
    if (dialogRunner_(*dialog) != QDialog::Accepted)
    {
      return;
    }
    values = dialog->GetValues();
  }
  // The operation runs on a working copy on a worker thread; this thread keeps drawing the view
  // and answering the window meanwhile, and takes the results over at the end.
  const QString title =
    QString::fromStdString(description->title.empty() ? description->name : description->title);
  auto run = std::make_shared<BackgroundRun>();
  run->title = title;
  // The copy is made after the dialog was accepted, so it holds the scene as it is when the run
  // starts.
  run->work = scene.MakeWorkingCopy();
  // A plain pointer is enough for the callback and the worker: `run` keeps the object alive until
  // this method ends, and the thread is joined before that. A shared pointer in the callback would
  // make the object own itself through its working copy.
  BackgroundRun* state = run.get();
  run->work->SetProgressCallback(
    [state](const std::string& step, double fraction)
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->step = step;
      state->fraction = fraction;
    });
  // Has to come before the thread starts, so that an earlier request to stop does not end the new
  // run.
  kelvora::clearInterrupt();
  // Set before BeginBackgroundRun, whose refresh of the commands looks at run_ to switch off those
  // that must wait.
  run_ = run;
  BeginBackgroundRun(title);
  run->thread = std::thread(
    [state, description, values, name = title.toStdString()]
    {
      // Lives on the worker's stack and collects the messages of this thread, so that no message
      // box is opened from it. The frame shows them after the run.
      kelvora::ScopedThreadMessageCapture capture;
      std::string failure;
      const bool done =
        kelvora::runOperationCatchingFailures(*description, *state->work, values, failure);
      // The outcome is written under the lock in one go, with `finished` last. A reader that sees
      // `finished` set therefore finds the messages and flags complete.
      std::lock_guard<std::mutex> lock(state->mutex);
      state->done = done;
      state->messages = capture.takeMessages();
      if (!failure.empty())
      {
        // The copy may be half changed: nothing of it is taken over.
        state->broken = true;
        state->messages.push_back({ kelvora::MessageSeverity::Error,
          name + " failed: " + failure + "; the scene was not changed" });
      }
      state->finished = true;
    });

  // This inner loop handles the window's events while the worker runs. The timer looks for
  // progress every 50 ms, so the worker never touches a widget itself.
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(kProgressPeriodMs);
  connect(&poll, &QTimer::timeout, &loop,
    [this, state, &loop]
    {
      std::string step;
      double fraction = 0;
      bool finished = false;
      {
        // The lock is held only to copy the three values. Updating the widgets under it would hold
        // up the worker at its next report.
        std::lock_guard<std::mutex> lock(state->mutex);
        step = state->step;
        fraction = state->fraction;
        finished = state->finished;
      }
      if (!step.empty())
      {
        const QString stepName = QString::fromStdString(step);
        // A fraction of 0.42 sets the bar to 42. After a cancel the bar still moves, but the text
        // stays at "cancelling...".
        progress_->setValue(static_cast<int>(fraction * kProgressSteps));
        if (!state->cancelled)
        {
          statusPane1_->setText(state->title + "... " + stepName);
        }
      }
      if (finished)
      {
        loop.quit();
      }
    });
  poll.start();
  loop.exec();
  poll.stop();
  if (!run->finished)
  {
    // The event loop was ended from outside (the program quits): stop the operation and wait.
    run->cancelled = true;
    kelvora::requestInterrupt();
  }
  // After the join only this thread uses the run's data, so the code below reads it without the
  // lock.
  run->thread.join();
  EndBackgroundRun();

  // A cancel counts even if the operation finished in the meantime: its results are dropped, no
  // undo step is recorded and no message is shown.
  if (run->cancelled)
  {
    // Whatever the operation did, it did to the copy, which goes now with its messages.
    run->work.reset();
    kelvora::clearInterrupt();
    statusPane1_->setText("Cancelled");
  }
  else
  {
    // The operation's changes, failed or not, enter the scene as they would have entered it had
    // it run here; then its messages are shown in their order.
    scene.RecordUndoStep(title.toStdString());
    // A run that ended with an exception is never adopted, since && stops before AdoptResults is
    // called.
    const bool adopted = !run->broken && scene.AdoptResults(*run->work, title.toStdString());
    // The step is kept when results were adopted, also for an operation that reported failure
    // after producing some. It is dropped when adopting failed or when a failed operation left no
    // result.
    if (!adopted || (!run->done && scene.GetLastResults().empty()))
    {
      // Nothing entered the scene: there is nothing to undo.
      scene.DropLastUndoStep();
    }
    run->work.reset();
    const bool done = run->done && adopted;
    statusPane1_->setText(done ? title + ": done" : title + ": failed");
    RefreshAfterChange();
    // The messages come after the refresh, so the user reads them over the finished picture. Among
    // them is the error text that the worker added for an exception.
    for (const auto& message : run->messages)
    {
      kelvora::showUserMessage(message.severity, message.text);
    }
    // The statistics are shown for the last result and only when the operation succeeded. For a
    // comparison the dialog also offers the report, with the values that the distances were made
    // with.
    if (done && description->showsResultStatistics && !scene.GetLastResults().empty())
    {
      const int result = scene.GetLastResults().back();
      CSurfaceValuesDialog statistics(scene, result, this);
      if (description->name == "compare")
      {
        statistics.SetReportAction([this, result, values]
          { ExportInspectionReport(result, values.surface("target"), &values); });
      }
      dialogRunner_(statistics);
    }
  }
  // The run counts as active until the messages and the statistics are closed. Files that arrive
  // during those boxes are therefore still put in the waiting list and loaded below.
  run_.reset();
  UpdateCommandStates();

  std::vector<std::function<void()>> waiting;
  // The list is swapped out first, because a waiting load may add to it again while the loop runs.
  waiting.swap(waitingForRun_);
  for (const auto& load : waiting)
  {
    load();
  }
  if (closeAfterRun_)
  {
    closeAfterRun_ = false;
    // Closing is left to the event loop, so the window does not close while this method is still
    // on the stack. closeEvent then finds run_ empty and asks about unsaved surfaces as usual.
    QTimer::singleShot(0, this, &QWidget::close);
  }
}

//------------------------------------------------------------------------------
void CMainFrame::CancelOperation()
{
  // Only asks the worker to stop and returns at once; RunOperationCommand notices the end and
  // cleans up. A second request during the same run does nothing.
  if (!run_ || run_->cancelled)
  {
    return;
  }
  run_->cancelled = true;
  kelvora::requestInterrupt();
  statusPane1_->setText(run_->title + ": cancelling...");
  cancelButton_->setEnabled(false);
}

//------------------------------------------------------------------------------
void CMainFrame::BeginBackgroundRun(const QString& title)
{
  // Switches the window to its running state. EndBackgroundRun undoes this and has to follow
  // exactly once, because the busy cursor lies on a stack.
  statusPane1_->setText(title + "...");
  progress_->setValue(0);
  progress_->show();
  cancelButton_->setEnabled(true);
  cancelButton_->show();
  cancelAction_->setEnabled(true);
  QApplication::setOverrideCursor(Qt::BusyCursor);
  if (propertiesDialog_)
  {
    // The dialog edits the scene, but the operation works on a copy made earlier, so edits during
    // the run would not be part of what it computes.
    propertiesDialog_->setEnabled(false);
  }
  UpdateCommandStates();
}

//------------------------------------------------------------------------------
void CMainFrame::EndBackgroundRun()
{
  // Takes back the cursor, the progress bar, the cancel controls and the lock on the properties
  // dialog. The commands stay restricted, since run_ is still set; RunOperationCommand refreshes
  // them after resetting it.
  QApplication::restoreOverrideCursor();
  progress_->hide();
  cancelButton_->hide();
  cancelAction_->setEnabled(false);
  if (propertiesDialog_)
  {
    propertiesDialog_->setEnabled(true);
  }
}

//------------------------------------------------------------------------------
void CMainFrame::closeEvent(QCloseEvent* event)
{
  if (run_)
  {
    // The window cannot go while a worker depends on its run. The request is remembered, the
    // operation is cancelled, and RunOperationCommand closes the window when the worker has ended.
    closeAfterRun_ = true;
    CancelOperation();
    event->ignore();
    return;
  }
  // Refusing to give up the surfaces keeps the window open.
  if (!ConfirmDiscard(GetScene(), GetScene().AllSurfaceIndices(), dialogRunner_, this))
  {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

//------------------------------------------------------------------------------
void CMainFrame::OnHelp()
{
  kelvora::showUserMessage(kelvora::MessageSeverity::Info,
    "Kelvora's guide is README.md in the program's source folder; kelvora-cli --help lists "
    "every command and its options");
}

//------------------------------------------------------------------------------
void CMainFrame::OnAbout()
{
  QMessageBox::about(this, "About Kelvora",
    QString("Kelvora %1.%2.%3.%4\n\nViewing, comparing and processing 3D scans.")
      .arg(KELVORA_VERSION_MAJOR)
      .arg(KELVORA_VERSION_MINOR)
      .arg(KELVORA_VERSION_PATCH)
      .arg(KELVORA_VERSION_TWEAK));
}

//------------------------------------------------------------------------------
QString CMainFrame::ChooseFile(
  const QString& title, const QString& filter, const QString& suffix, bool save)
{
  // Shared by the commands that need one path. An empty text means that the user cancelled, and
  // callers then stop before changing anything.
  QFileDialog chooser(this, title, QString(), filter);
  chooser.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  chooser.setDefaultSuffix(suffix);
  if (dialogRunner_(chooser) != QDialog::Accepted || chooser.selectedFiles().isEmpty())
  {
    return {};
  }
  return chooser.selectedFiles().first();
}

//------------------------------------------------------------------------------
void CMainFrame::OnSaveScreenshot()
{
  const QString path = ChooseFile("Save Screenshot", kScreenshotFilter, "jpg", true);
  if (path.isEmpty())
  {
    return;
  }
  std::string reason;
  if (!kelvora::SaveScreenshot(view_->GetRenderWindow(), path.toStdString(), reason))
  {
    kelvora::showError(FileFailureText(kWriteFailure, path.toStdString(), reason));
    return;
  }
  SayDone("Saved", path.toStdString());
}

//------------------------------------------------------------------------------
void CMainFrame::OnExportScene()
{
  const QString path = ChooseFile("Export Scene", kExportFilter, "obj", true);
  if (path.isEmpty())
  {
    return;
  }
  std::string reason;
  if (!kelvora::ExportScene(view_->GetRenderWindow(), path.toStdString(), reason))
  {
    kelvora::showError(FileFailureText(kelvora::kExportFailure, path.toStdString(), reason));
    return;
  }
  SayDone("Exported the scene to", path.toStdString());
}

//------------------------------------------------------------------------------
void CMainFrame::SayDone(const QString& what, const std::string& path)
{
  const std::string folder = kelvora::folderOf(path);
  // Shows the file's name without its folder, cutting off as many characters as the folder part
  // has: with the folder "/data/", the path "/data/scan.vtk" is shown as "scan.vtk".
  statusPane1_->setText(what + " " + QString::fromStdString(path.substr(folder.size())));
}

//------------------------------------------------------------------------------
void CMainFrame::ExportInspectionReport(
  int compared, int target, const kelvora::OperationValues* compareValues)
{
  // Called in two ways: from the File menu with a null compareValues, and from the statistics of a
  // comparison with the values it ran with. The surfaces passed in are only proposals, as the
  // dialog's choices are used below.
  C3DScene& scene = GetScene();
  CInspectionReportDialog dialog(
    scene, compared, target,
    [this]
    {
      QFileDialog chooser(this, "Inspection Report Folder");
      chooser.setFileMode(QFileDialog::Directory);
      chooser.setOption(QFileDialog::ShowDirsOnly);
      if (dialogRunner_(chooser) != QDialog::Accepted || chooser.selectedFiles().isEmpty())
      {
        return QString();
      }
      return chooser.selectedFiles().first();
    },
    this);
  if (dialogRunner_(dialog) != QDialog::Accepted)
  {
    return;
  }
  kelvora::OperationValues values;
  // The comparison's own values already name their source. From the menu only the surface chosen
  // in the dialog is known, so it is entered as the source.
  if (compareValues)
  {
    values = *compareValues;
  }
  else
  {
    values.set("source", dialog.GetComparedIndex());
  }
  values.set("target", dialog.GetTargetIndex());
  values.setText("report", dialog.GetFolder());
  // An empty tolerance is passed on as 0.
  values.set("tolerance", dialog.GetTolerance().value_or(0));
  std::string views;
  for (const std::string& view : dialog.GetViews())
  {
    // Joins the chosen views with commas and without spaces, so two of them become "first,second".
    views += (views.empty() ? "" : ",") + view;
  }
  values.setText("views", views);
  kelvora::InspectionReportRequest request =
    kelvora::ComparisonReportRequest(scene, values, dialog.GetComparedIndex());
  if (!compareValues)
  {
    // How the distances were made is not known here: the page says only what the data shows.
    request.signedDistance.reset();
    request.comparisonOptions.clear();
  }
  // The report is written on this thread, so events are handled between its steps to let the
  // status text appear. User input is left out, so that no command can start in the middle of the
  // report.
  request.progress = [this](const std::string& step, double)
  {
    statusPane1_->setText("Inspection report... " + QString::fromStdString(step));
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  };
  QApplication::setOverrideCursor(Qt::WaitCursor);
  std::string reason;
  kelvora::InspectionSummary summary;
  const bool written = kelvora::WriteInspectionReport(scene, request, reason, &summary);
  // The waiting cursor is taken back before either outcome is reported, so the error box does not
  // open under it.
  QApplication::restoreOverrideCursor();
  if (!written)
  {
    statusPane1_->setText("Inspection report: failed");
    kelvora::showError(FileFailureText(kWriteFailure, request.folder, reason));
    return;
  }
  // Gives the surface in the view the colour range that the report's summary returned, so the
  // window and the report can be compared.
  kelvora::ShowDeviationColors(scene, dialog.GetComparedIndex(), summary.colorRange);
  scene.SetScalarBarVisible(true);
  Redraw();
  SayDone("Wrote the inspection report",
    (std::filesystem::path(request.folder) / kelvora::kReportPageFile).string());
}

//------------------------------------------------------------------------------
void CMainFrame::OnCameraSave()
{
  const QString path = ChooseFile("Save Camera", kCameraFilter, "kvc", true);
  if (path.isEmpty())
  {
    return;
  }
  std::string reason;
  if (!kelvora::SaveCamera(GetScene().GetRenderer()->GetActiveCamera(), path.toStdString(), reason))
  {
    kelvora::showError(FileFailureText(kWriteFailure, path.toStdString(), reason));
  }
}

//------------------------------------------------------------------------------
void CMainFrame::OnCameraLoad()
{
  const QString path = ChooseFile("Load Camera", kCameraFilter, "kvc", false);
  if (path.isEmpty())
  {
    return;
  }
  kelvora::CameraState state;
  std::string reason;
  // The file is read into a separate state, and the camera is changed only when that worked. A
  // failed load therefore leaves the view as it was.
  if (!kelvora::LoadCamera(path.toStdString(), state, reason))
  {
    kelvora::showError(FileFailureText(kelvora::kCameraLoadFailure, path.toStdString(), reason));
    return;
  }
  kelvora::ApplyCameraState(GetScene().GetRenderer()->GetActiveCamera(), state);
  Redraw();
}

//------------------------------------------------------------------------------
void CMainFrame::OnAnimateModes()
{
  // The command is a switch: while an animation runs it stops it, and no dialog appears.
  if (animating_)
  {
    StopAnimation();
    return;
  }
  C3DScene& scene = GetScene();
  CAnimateModeDialog dialog(scene, this);
  if (dialogRunner_(dialog) != QDialog::Accepted)
  {
    return;
  }
  // The movie file is asked for before anything changes, so that cancelling it leaves the scene
  // as it was.
  std::unique_ptr<kelvora::MovieRecorder> movie;
  if (dialog.GetCreateMovie())
  {
    const QString chosen = ChooseFile("Save Movie", kMovieFilter, "ogv", true);
    if (chosen.isEmpty())
    {
      return;
    }
    // The recorder may change the chosen name to one it can write. The comparison with the user's
    // choice below decides whether that is explained.
    const std::string path = kelvora::MovieRecorder::MovieFileName(chosen.toStdString());
    movie = std::make_unique<kelvora::MovieRecorder>();
    if (!movie->Start(view_->GetRenderWindow(), path))
    {
      kelvora::showError(
        FileFailureText(kWriteFailure, movie->GetFailedFile(), movie->GetReason()));
      return;
    }
    if (path != chosen.toStdString())
    {
      kelvora::showUserMessage(kelvora::MessageSeverity::Info,
        "AVI movies cannot be written here; the movie is recorded as Ogg Theora in " + path);
    }
  }
  // On failure the local recorder is destroyed on return and no member has been changed, so the
  // frame still counts as not animating.
  if (!animation_.Start(scene, dialog.GetSettings()))
  {
    return;
  }
  if (dialog.GetHideOthers())
  {
    // Starting the animation adds a surface, so the loop comes after the start and leaves that one
    // visible. The sources are hidden along with the others.
    for (int index = 0; index < scene.GetNumberOfSurfaces(); ++index)
    {
      if (index != animation_.GetAnimatedIndex())
      {
        scene.GetActor(index)->VisibilityOff();
      }
    }
  }
  // The recorder becomes a member only now that the animation has started. From here StopAnimation
  // is responsible for ending the movie.
  movie_ = std::move(movie);
  recording_ = movie_ != nullptr;
  animating_ = true;
  animationTimer_->start(recording_ ? kRecordingPeriodMs : kAnimationPeriodMs);
  RefreshAfterChange();
}

//------------------------------------------------------------------------------
void CMainFrame::AnimationTick()
{
  if (!animating_)
  {
    return;
  }
  // Step fails when a surface that the animation uses is gone. The animation is stopped before the
  // message, so the timer cannot tick behind the box.
  if (!animation_.Step(GetScene()))
  {
    StopAnimation();
    kelvora::showError(kAnimationStopped);
    return;
  }
  Redraw();
  // Without a movie the animation repeats until the user stops it. A recording ends by itself
  // after one cycle.
  if (!recording_)
  {
    return;
  }
  // Tested before the frame is written, so the frame drawn at the end of the cycle does not go
  // into the movie.
  if (animation_.IsCycleDone())
  {
    StopAnimation();
    return;
  }
  // The picture has already been redrawn for this step, so the recorder takes the new frame and
  // not the one before. The failure text has to be built before StopAnimation, which destroys the
  // recorder.
  if (!movie_->WriteFrame())
  {
    // The timer stops before the message box, whose event loop would go on ticking.
    const std::string failure =
      FileFailureText(kWriteFailure, movie_->GetFailedFile(), movie_->GetReason());
    StopAnimation();
    kelvora::showError(failure);
  }
}

//------------------------------------------------------------------------------
void CMainFrame::StopAnimation()
{
  // The one place where an animation ends, whether by the user, at the end of a cycle or after an
  // error. The timer and the flag go first, so no tick can use the recorder while it is being
  // closed.
  animationTimer_->stop();
  animating_ = false;
  std::string failure;
  if (recording_ && movie_ && movie_->IsRecording())
  {
    // Ending the movie can itself fail. The text is kept for later, because it comes from the
    // recorder, which is destroyed a few lines below.
    if (movie_->End())
    {
      SayDone(QString("Saved %1 frames:").arg(movie_->GetFramesWritten()), movie_->GetPath());
    }
    else
    {
      failure = FileFailureText(kWriteFailure, movie_->GetFailedFile(), movie_->GetReason());
    }
  }
  recording_ = false;
  movie_.reset();
  UpdateCommandStates();
  if (!failure.empty())
  {
    // Shown last, when the animation's state has been cleared completely, because the box runs an
    // event loop in which commands can be used again.
    kelvora::showError(failure);
  }
}
