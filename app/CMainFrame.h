// Kelvora: the main window, which turns commands, dropped files and handed-over files into calls
// on the view and the scene.
#pragma once

// The frame keeps a guarded pointer to its dialog, which needs the full class.
#include "CObjectPropertiesDialog.h"
#include "ModeAnimation.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class C3DScene;
class CChildView;
class CopyDataServer;
class QAction;
class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QMenu;
class QTimer;
namespace kelvora
{
class OperationValues;
}

/// "Could not read file <path>: <reason>" and the like: `failure`, the path and, when there is
/// one, ": " and the reason.
std::string FileFailureText(
  const std::string& failure, const std::string& path, const std::string& reason);

/// One message for several failures: one line each, the first `maximumLines` of them, then a
/// line that counts the rest.
std::string JoinFailureLines(const std::vector<std::string>& lines, std::size_t maximumLines);

/// When a command is enabled.
enum class EnableRule
{
  Always,
  AtLeastOneSurface,
  AtLeastTwoSurfaces,
  PlaneShown,
  CutPlaneSurfaceHasBackup,
  CanUndo,        ///< the scene's history has a step to go back to
  CanRedo,        ///< ... or one to return to
  NoMarkerSphere, ///< at least one surface and no marker sphere (the Cutplane entry)
  NoCutPlane      ///< at least one surface and no cut plane (the Marker Sphere entry)
};

class CMainFrame : public QMainWindow
{
  Q_OBJECT

public:
  /// Builds the window; the colour cycle is read from `programFolder`. Files handed over by other
  /// processes arrive on the local socket `serverName` (empty: no socket).
  CMainFrame(const std::string& programFolder, const QString& serverName);
  ~CMainFrame() override;

  /// Makes every user message a modal box over the active window (the program does this once at
  /// start-up; tests keep recording the messages instead).
  static void InstallMessageBoxes();

  CChildView& GetView() { return *view_; }
  C3DScene& GetScene();

  /// Runs a command as its menu entry or key would, when it is enabled. False when it is not.
  bool RunCommand(int id);
  bool IsCommandEnabled(int id);
  /// Whether an enable rule holds in the current state (whatever command uses it).
  bool RuleHolds(EnableRule rule);
  bool IsCommandChecked(int id);
  QAction* GetAction(int id) const;
  /// Re-evaluates every enable and check rule.
  void UpdateCommandStates();

  /// Loads a file as start-up and dropped files do: the window title becomes the path (followed by
  /// " (latest read)" when more than one surface is loaded); "Could not read file", the path and
  /// the reason when it fails.
  bool LoadFileWithTitle(const std::string& path);

  /// Loads files one after another, each as LoadFileWithTitle does, and reports the files that
  /// could not be read together in one message.
  void LoadFilesWithTitle(const std::vector<std::string>& paths);
  /// Frames every visible surface (View > Fit All, key R).
  void FitAll();
  /// Sets the window title shown without a file, and shows it.
  void SetProgramTitle(const QString& title)
  {
    programTitle_ = title;
    setWindowTitle(title);
  }

  /// Loads dropped files as LoadFilesWithTitle does.
  void LoadDroppedFiles(const QList<QUrl>& files);

  /// A payload received on the copy-data socket. Failures of hand-overs that arrive close
  /// together are gathered and shown in one message once no more arrive for a moment.
  void HandleCopyDataPayload(const QByteArray& payload);

  int GetColorPreset() const { return colorPreset_; }
  /// Stores and applies a colour table preset (0 to 6; others only rebuild the table).
  void SetColorPreset(int preset);

  /// Status bar pane 1: the text of the last pick.
  QString GetStatusText() const;
  QString GetCopyDataServerName() const;

  /// Refreshes an open object properties dialog and redraws.
  void RefreshAfterChange();

  /// The object properties dialog while it is open; null otherwise.
  CObjectPropertiesDialog* GetPropertiesDialog() const { return propertiesDialog_; }

  /// Runs a modal dialog and returns its result code; tests replace it to fill in and accept
  /// the dialogs of the commands.
  using DialogRunner = std::function<int(QDialog& dialog)>;
  void SetDialogRunner(DialogRunner runner) { dialogRunner_ = std::move(runner); }

  /// Runs the processing command described under `name` in the operation catalogue: its dialog
  /// (when it has one), the scene operation and the refresh. The operation runs on a worker
  /// thread on a working copy of the scene while the window stays responsive (progress in the
  /// status bar, Cancel and Escape stop it, commands that would change the scene are disabled);
  /// its results then enter the scene here. Returns once it has ended; one runs at a time.
  void RunOperationCommand(const std::string& name);
  /// True while a processing command runs in the background.
  bool IsOperationRunning() const { return static_cast<bool>(run_); }
  /// Stops the running command at its next progress point; the scene stays as it was and the
  /// status line says "Cancelled". Nothing happens when none runs.
  void CancelOperation();
  /// The status bar's Cancel button (shown while a command runs).
  QPushButton* GetCancelButton() const { return cancelButton_; }

  /// The mode animation (View > Animate > modes): running, and recording a movie meanwhile.
  bool IsAnimating() const { return animating_; }
  bool IsRecording() const { return recording_; }
  const kelvora::ModeAnimation& GetAnimation() const { return animation_; }
  /// One tick of the animation timer: the next shape, a redraw and, while recording, the next
  /// frame (or the end of the movie once the cycle is complete). Tests call it directly.
  void AnimationTick();

protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  /// Closing while a command runs cancels it; the window closes once it has stopped.
  void closeEvent(QCloseEvent* event) override;

private:
  /// A processing command running on a worker thread; defined with the frame's code.
  struct BackgroundRun;
  /// Whether command `id` stays available while a processing command runs: the commands that
  /// only look at the scene or change the view.
  bool AvailableWhileRunning(int id) const;
  /// Shows and hides the status bar's progress, the Cancel button and the busy pointer, and
  /// disables what must wait for the command.
  void BeginBackgroundRun(const QString& title);
  void EndBackgroundRun();

  struct Command
  {
    int id;
    EnableRule enable;
    std::function<void()> handler; ///< empty: no handler yet, shown disabled
    std::function<bool()> checked; ///< empty: not a check entry
    QAction* action;
  };

  /// Loads one file with the title update; on failure appends its line to `failures`.
  bool LoadOneFileWithTitle(const std::string& path, std::vector<std::string>& failures);
  /// Shows the failure lines in one message (nothing when there are none).
  void ReportFailures(const std::vector<std::string>& failures);
  /// Queues a failure of a hand-over for the next gathered message.
  void QueueHandOverFailure(const std::string& line);
  void ReportHandOverFailures();
  void BuildCommands();
  void AddCommand(int id, const QString& menuPath, const QList<QKeySequence>& keys,
    EnableRule enable, std::function<void()> handler, std::function<bool()> checked = {});
  QMenu* MenuFor(const QStringList& path);
  void BuildToolBar();
  void Redraw();

  // Handlers.
  void OnFileOpen();
  void OnFileSave();
  void OnLoadPlane();
  void OnSavePlane();
  void OnCloseAll();
  void OnUndo();
  void OnRedo();
  /// Undo (`back`) or Redo, putting the cut plane or marker sphere back on its surface.
  void StepThroughHistory(bool back);
  /// Says in the status bar what finished: "Saved scan.ply".
  void SayDone(const QString& what, const std::string& path);
  void OnSurfaceValues();
  /// Opens the object properties dialog, or brings it to the front when it is open.
  void OnObjectProperties();
  /// Keeps the view's widgets on their surfaces after the dialog deleted surface `index`.
  void OnSurfaceRemoved(int index);
  void OnRotateCamera();
  void OnCameraPreset(int id);
  void OnBackgroundColor();
  /// The surface picked in the "Annotate and Manipulate" dialog; -1 when cancelled.
  int ChooseSurface();
  void OnCutPlane();
  void OnMarkerSphere();
  void OnMarkerValue();
  void OnMarkerValueStep(int id);
  void OnSpaceKey();
  void OnFlipPlane();
  /// F6 and Shift+F6: the window has one pane, the 3D view, which keeps (or takes) the focus.
  void OnNextPane(bool forward);
  void OnHelp();
  void OnAbout();
  void RefreshMarkerText();

  // The view's outputs and the mode animation.
  /// A file chosen in a save (or open) dialog run through the dialog runner; empty when cancelled.
  QString ChooseFile(const QString& title, const QString& filter, const QString& suffix, bool save);
  void OnSaveScreenshot();
  void OnExportScene();
  /// Asks for the inspection report's settings (surface `compared` with its distances, compared
  /// with `target`) and writes it; `compareValues` are the options of the comparison that made
  /// the distances, when it is known. The surface is then shown in the report's colours.
  void ExportInspectionReport(
    int compared, int target, const kelvora::OperationValues* compareValues);
  void OnCameraSave();
  void OnCameraLoad();
  void OnAnimateModes();
  /// Stops the animation timer and ends a movie being recorded (the animated surface keeps its
  /// last shape).
  void StopAnimation();

  CChildView* view_;
  CopyDataServer* copyData_ = nullptr;
  QLabel* statusPane0_;
  QLabel* statusPane1_;
  QProgressBar* progress_ = nullptr;
  QToolBar* toolBar_ = nullptr;
  std::map<int, Command> commands_;
  std::map<QString, QMenu*> menus_;
  /// The object properties dialog when open; null once it has closed.
  QPointer<CObjectPropertiesDialog> propertiesDialog_;
  /// The name filter of the last File > Open (empty: every supported file).
  QString openFilter_;
  /// The title without a file (after Close All).
  QString programTitle_;
  /// The open properties dialog's address, to recognise it in its destructor.
  const QObject* propertiesObject_ = nullptr;
  int colorPreset_ = 0;
  DialogRunner dialogRunner_;
  /// Hand-over failures waiting for their message and the timer that gathers them.
  std::vector<std::string> handOverFailures_;
  QTimer* handOverReport_ = nullptr;
  /// A message about failed files is on the screen.
  bool showingFailures_ = false;
  /// The mode animation, its timer and the movie it may record.
  kelvora::ModeAnimation animation_;
  std::unique_ptr<kelvora::MovieRecorder> movie_;
  QTimer* animationTimer_ = nullptr;
  bool animating_ = false;
  bool recording_ = false;
  /// The processing command running in the background, if any.
  std::shared_ptr<BackgroundRun> run_;
  QPushButton* cancelButton_ = nullptr;
  QAction* cancelAction_ = nullptr;
  /// Dropped and handed-over files that arrived while a command ran; loaded once it has ended.
  std::vector<std::function<void()>> waitingForRun_;
  /// The window was closed while a command ran.
  bool closeAfterRun_ = false;
};
