// The "Object Properties" dialog over a real main window: each control changes what it names on
// the chosen surface only, and the dialog follows the scene.
#include "C3DScene.h"
#include "CChildView.h"
#include "CKelvoraApp.h"
#include "CMainFrame.h"
#include "CObjectPropertiesDialog.h"
#include "CommandIds.h"
#include "ConsoleOutput.h"
#include "Fixtures.h"
#include "SurfaceFileIO.h"
#include "TempFolder.h"
#include "UserMessage.h"

#include <QVTKOpenGLNativeWidget.h>
#include <vtkActor.h>
#include <vtkDoubleArray.h>
#include <vtkLookupTable.h>
#include <vtkMapper.h>
#include <vtkMatrix4x4.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkTransform.h>

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QSurfaceFormat>
#include <QtTest>

#include <unistd.h>

#include <functional>
#include <sstream>

namespace
{
/// A main window with its own colour file in a scratch folder.
struct Fixture
{
  // The colour file must exist before start() hands the folder to InitInstance(). The constructor
  // body runs after the members are built, so the folder is ready here.
  Fixture() { folder.write("ColorManager.ini", "255 0 0\n0 255 0\n"); }
  std::unique_ptr<CMainFrame> start()
  {
    // The process id keeps two test runs on one machine apart, and the counter keeps the windows
    // of one run apart: the first two in process 4321 get names ending in 4321-1 and 4321-2.
    const QString server = QString("kelvora-properties-test-%1-%2").arg(::getpid()).arg(++counter);
    return CKelvoraApp::InitInstance({}, folder.folder(), server);
  }

  // Declared first, so it is destroyed last of the members. The tests create their window after
  // the Fixture, so the window is gone before the folder it was started with.
  fixtures::TempFolder folder;
  kelvora::ScopedOutputCapture console;
  static int counter;
};
// Shared by all Fixture objects, so the numbering goes on from one test to the next.
int Fixture::counter = 0;

/// A flat grid with normals and one-component scalars running from 0 to 1.
vtkSmartPointer<vtkPolyData> gridWithScalars(double low = 0, double high = 1)
{
  auto grid = fixtures::flatGrid();
  vtkNew<vtkDoubleArray> scalars;
  const vtkIdType n = grid->GetNumberOfPoints();
  for (vtkIdType i = 0; i < n; ++i)
  {
    // The cast makes this a floating-point division, and n - 1 lets the last point reach `high`
    // itself. With low 5 and high 10 the first point gets 5 and the last gets 10. The grid needs
    // at least two points, or the divisor is zero.
    scalars->InsertNextValue(low + (high - low) * static_cast<double>(i) / (n - 1));
  }
  grid->GetPointData()->SetScalars(scalars);
  return grid;
}

/// Everything the dialog can change on a surface, as one comparable text.
std::string displayState(C3DScene& scene, int index)
{
  vtkActor* actor = scene.GetActor(index);
  vtkProperty* p = actor->GetProperty();
  vtkMapper* mapper = scene.GetMapper(index);
  std::ostringstream out;
  double color[3];
  p->GetColor(color);
  double range[2];
  mapper->GetScalarRange(range);
  // Numbers go out with the stream's default six significant digits. Normals and scalars are
  // recorded only as present or absent, not by value.
  out << p->GetOpacity() << ' ' << p->GetAmbient() << ' ' << p->GetDiffuse() << ' '
      << p->GetSpecular() << ' ' << p->GetSpecularPower() << ' ' << p->GetPointSize() << ' '
      << p->GetLineWidth() << ' ' << p->GetRepresentation() << ' ' << actor->GetVisibility() << ' '
      << p->GetBackfaceCulling() << p->GetFrontfaceCulling() << p->GetInterpolation() << ' '
      << color[0] << ',' << color[1] << ',' << color[2] << ' ' << mapper->GetScalarVisibility()
      << ' ' << range[0] << ',' << range[1] << ' ' << scene.HasNormals(index) << ' '
      << (scene.GetPolyData(index)->GetPointData()->GetScalars() != nullptr) << ' ';
  // GetMatrix() combines position, orientation, scale and the user matrix, so these sixteen
  // numbers cover both ways of moving the actor.
  vtkMatrix4x4* matrix = actor->GetMatrix();
  for (int i = 0; i < 16; ++i)
  {
    // The division gives the row and the remainder the column: i = 7 reads row 1, column 3.
    out << matrix->GetElement(i / 4, i % 4) << ' ';
  }
  return out.str();
}

// Compares within 1e-12 instead of exactly, since an actor's matrix is composed from rotations and
// scales and can carry rounding error.
bool isIdentity(vtkMatrix4x4* matrix)
{
  for (int i = 0; i < 4; ++i)
  {
    for (int j = 0; j < 4; ++j)
    {
      if (std::abs(matrix->GetElement(i, j) - (i == j ? 1.0 : 0.0)) > 1e-12)
      {
        return false;
      }
    }
  }
  return true;
}

// Looks a control up by its Qt object name and by type. T may be a base class, so QAbstractButton
// finds check boxes, radio buttons and push buttons alike. A missing name ends the whole run
// through qFatal(), which is why callers use the result without a null check.
template <typename T>
T* control(QWidget* dialog, const char* name)
{
  T* found = dialog->findChild<T*>(name);
  if (!found)
  {
    qFatal("no control named %s", name);
  }
  return found;
}

/// Drags a slider's thumb to `position` and releases it.
void dragSlider(QWidget* dialog, const char* name, int position)
{
  // The value is set while the slider counts as held, and the last call is what emits
  // sliderReleased. Setting the value alone would not take the path of a mouse drag.
  QSlider* slider = control<QSlider>(dialog, name);
  slider->setSliderDown(true);
  slider->setValue(position);
  slider->setSliderDown(false);
}

// QAbstractButton::click() does nothing on a disabled button, so a control that is wrongly
// disabled shows up as an unmet check in the caller. On a checkable button it toggles or selects
// just as a user's click does.
void click(QWidget* dialog, const char* name)
{
  control<QAbstractButton>(dialog, name)->click();
}

/// Types `text` into a range box and confirms it with Enter.
void typeInto(QWidget* dialog, const char* name, const QString& text)
{
  QLineEdit* box = control<QLineEdit>(dialog, name);
  // Typed keys are inserted into whatever the box holds, so without this the old number would
  // become part of the new one.
  box->clear();
  QTest::keyClicks(box, text);
  QTest::keyClick(box, Qt::Key_Return);
}

// Gives the texts in list order. They carry a number counted from 1, as in "2 : b", while
// SelectSurface() and the scene count from 0, so that entry is surface 1.
QStringList entries(QComboBox* list)
{
  QStringList texts;
  for (int i = 0; i < list->count(); ++i)
  {
    texts << list->itemText(i);
  }
  return texts;
}

// Goes through the menu command, as a user would, and gives null when the command does not run.
// The frame reports null once the dialog has closed, so a pointer obtained here must not be used
// after that.
CObjectPropertiesDialog* openDialog(CMainFrame& frame)
{
  if (!frame.RunCommand(ID_OPTIONS_OBJECTPROPERTIES))
  {
    return nullptr;
  }
  return frame.GetPropertiesDialog();
}
} // namespace

// Qt Test runs the private slots in the order declared. Each one builds its own Fixture, window
// and scene, so no surface or dialog state passes between them.
class ObjectPropertiesTest : public QObject
{
  Q_OBJECT

private Q_SLOTS:
  void eachControlChangesWhatItNames();
  void dialogFollowsTheScene();
  void deleteRemovesTheChosenSurfaceOnly();
  void deleteDuringAnAnimationIsFollowedAtOnce();
  void closeAllIsRefusedWhileTheDialogIsOpen();
  void syncronizeGivesEverySurfaceOneRange();
};

// Works on two surfaces with identical data and edits only index 1. A table of cases drives the
// controls, and a text snapshot of surface 0 from before and after proves that no edit leaked to
// it.
void ObjectPropertiesTest::eachControlChangesWhatItNames()
{
  Fixture fixture;
  auto frame = fixture.start();
  C3DScene& scene = frame->GetScene();
  scene.CreateSurface(gridWithScalars(), "untouched");
  scene.CreateSurface(gridWithScalars(), "edited");
  // Taken before the dialog opens, so a change made to this surface merely by opening the dialog
  // or choosing another entry is caught too.
  const std::string untouched = displayState(scene, 0);
  CObjectPropertiesDialog* dialog = openDialog(*frame);
  QVERIFY(dialog);
  QCOMPARE(dialog->windowTitle(), QString("Object Properties"));
  dialog->SelectSurface(1);
  QCOMPARE(dialog->GetSelectedSurface(), 1);

  // A drag acts only when the thumb is released.
  QSlider* opacity = control<QSlider>(dialog, "opacity");
  // Done step by step instead of with dragSlider(), to look at the actor in mid-drag: at 35 the
  // opacity is still 1.0, and on release it becomes 35 / 100 = 0.35. The keyboard case below
  // starts from this value.
  opacity->setSliderDown(true);
  opacity->setValue(35);
  QCOMPARE(scene.GetActor(1)->GetProperty()->GetOpacity(), 1.0);
  opacity->setSliderDown(false);
  QCOMPARE(scene.GetActor(1)->GetProperty()->GetOpacity(), 0.35);
  QCOMPARE(control<QLabel>(dialog, "opacity-text")->text(), QString("0.35"));

  // Stands in for running a modal dialog, which would otherwise wait for a user. The colour
  // chooser is given a colour and accepted; any other dialog is turned down.
  frame->SetDialogRunner(
    [](QDialog& modal)
    {
      if (auto* chooser = qobject_cast<QColorDialog*>(&modal))
      {
        chooser->setCurrentColor(QColor(51, 102, 153));
        return int(QDialog::Accepted);
      }
      return int(QDialog::Rejected);
    });

  using Check = std::function<bool(vtkActor*, vtkMapper*, vtkPolyData*)>;
  // One user action with the condition it must bring about. `what` doubles as the failure message,
  // and the loop also uses it to recognise the one case that need not report a change.
  struct Case
  {
    const char* what;
    std::function<void(QWidget*)> act;
    // Called with the actor, mapper and data fetched after the action, so a case still sees the
    // right object if the action replaced the surface's data.
    Check holds;
    /// A text control that must show `text` afterwards (none when null).
    const char* textControl = nullptr;
    // Compared exactly, and read only when `textControl` is set.
    const char* text = nullptr;
  };
  const auto property = [](vtkActor* actor) { return actor->GetProperty(); };
  // The order matters, as each case starts from what the previous ones left. The key press takes
  // opacity from 0.35 to 0.36. The range goes from 0..1 to 0..10, then to -2.5..10 with a decimal
  // comma. A low end of 12 lies past 10 and pulls the high end along, giving 12..12, and "ten" is
  // then dropped, so the box shows 12 again.
  const Case cases[] = {
    // Sliders: coefficients in hundredths, the rest as they are.
    { "ambient 40", [](QWidget* d) { dragSlider(d, "ambient", 40); },
      [&](vtkActor* a, vtkMapper*, vtkPolyData*) { return property(a)->GetAmbient() == 0.4; },
      "ambient-text", "0.4" },
    { "diffuse 60", [](QWidget* d) { dragSlider(d, "diffuse", 60); },
      [&](vtkActor* a, vtkMapper*, vtkPolyData*) { return property(a)->GetDiffuse() == 0.6; } },
    { "specular 70", [](QWidget* d) { dragSlider(d, "specular", 70); },
      [&](vtkActor* a, vtkMapper*, vtkPolyData*) { return property(a)->GetSpecular() == 0.7; } },
    { "specular power 55", [](QWidget* d) { dragSlider(d, "specular-power", 55); },
      [&](vtkActor* a, vtkMapper*, vtkPolyData*) { return property(a)->GetSpecularPower() == 55; },
      "specular-power-text", "55" },
    { "point size 7", [](QWidget* d) { dragSlider(d, "point-size", 7); },
      [&](vtkActor* a, vtkMapper*, vtkPolyData*) { return property(a)->GetPointSize() == 7; } },
    { "line width 3", [](QWidget* d) { dragSlider(d, "line-width", 3); },
      [&](vtkActor* a, vtkMapper*, vtkPolyData*) { return property(a)->GetLineWidth() == 3; } },
    { "keyboard step on opacity",
      [](QWidget* d) { QTest::keyClick(control<QSlider>(d, "opacity"), Qt::Key_Right); },
      [&](vtkActor* a, vtkMapper*, vtkPolyData*) { return property(a)->GetOpacity() == 0.36; } },
    // Representation and visibility.
    { "points", [](QWidget* d) { click(d, "points"); },
      [&](vtkActor* a, vtkMapper*, vtkPolyData*)
      { return property(a)->GetRepresentation() == VTK_POINTS && a->GetVisibility(); } },
    { "wireframe", [](QWidget* d) { click(d, "wireframe"); },
      [&](vtkActor* a, vtkMapper*, vtkPolyData*)
      { return property(a)->GetRepresentation() == VTK_WIREFRAME; } },
    { "hidden", [](QWidget* d) { click(d, "hidden"); },
      [](vtkActor* a, vtkMapper*, vtkPolyData*) { return !a->GetVisibility(); } },
    { "surface after hidden", [](QWidget* d) { click(d, "surface"); },
      [&](vtkActor* a, vtkMapper*, vtkPolyData*)
      { return property(a)->GetRepresentation() == VTK_SURFACE && a->GetVisibility(); } },
    // Colour, culling, interpolation.
    { "color", [](QWidget* d) { click(d, "color"); },
      [&](vtkActor* a, vtkMapper*, vtkPolyData*)
      {
        // The chooser's 51, 102 and 153 out of 255 are 0.2, 0.4 and 0.6. The tolerance allows for
        // rounding in that conversion.
        double rgb[3];
        property(a)->GetColor(rgb);
        return std::abs(rgb[0] - 0.2) < 1e-9 && std::abs(rgb[1] - 0.4) < 1e-9 &&
          std::abs(rgb[2] - 0.6) < 1e-9;
      } },
    { "backface culling", [](QWidget* d) { click(d, "backface-culling"); },
      [&](vtkActor* a, vtkMapper*, vtkPolyData*)
      { return property(a)->GetBackfaceCulling() && !property(a)->GetFrontfaceCulling(); } },
    { "frontface culling", [](QWidget* d) { click(d, "frontface-culling"); },
      [&](vtkActor* a, vtkMapper*, vtkPolyData*) { return property(a)->GetFrontfaceCulling(); } },
    { "flat", [](QWidget* d) { click(d, "flat"); },
      [&](vtkActor* a, vtkMapper*, vtkPolyData*)
      { return property(a)->GetInterpolation() == VTK_FLAT; } },
    { "phong", [](QWidget* d) { click(d, "phong"); },
      [&](vtkActor* a, vtkMapper*, vtkPolyData*)
      { return property(a)->GetInterpolation() == VTK_PHONG; } },
    // Scalar colouring and its range.
    { "view scalars off", [](QWidget* d) { click(d, "view-scalars"); },
      [](vtkActor*, vtkMapper* m, vtkPolyData*) { return !m->GetScalarVisibility(); } },
    { "view scalars on", [](QWidget* d) { click(d, "view-scalars"); },
      [](vtkActor*, vtkMapper* m, vtkPolyData*) { return m->GetScalarVisibility() != 0; } },
    { "high end 10", [](QWidget* d) { typeInto(d, "range-high", "10"); },
      [](vtkActor*, vtkMapper* m, vtkPolyData*)
      { return m->GetScalarRange()[0] == 0 && m->GetScalarRange()[1] == 10; },
      "range-high", "10" },
    { "low end -2,5", [](QWidget* d) { typeInto(d, "range-low", "-2,5"); },
      [](vtkActor*, vtkMapper* m, vtkPolyData*)
      { return m->GetScalarRange()[0] == -2.5 && m->GetScalarRange()[1] == 10; } },
    { "low end past the high end", [](QWidget* d) { typeInto(d, "range-low", "12"); },
      [](vtkActor*, vtkMapper* m, vtkPolyData*)
      { return m->GetScalarRange()[0] == 12 && m->GetScalarRange()[1] == 12; } },
    { "a range end that is not a number", [](QWidget* d) { typeInto(d, "range-high", "ten"); },
      [](vtkActor*, vtkMapper* m, vtkPolyData*)
      { return m->GetScalarRange()[0] == 12 && m->GetScalarRange()[1] == 12; },
      "range-high", "12" },
    // Buttons acting on the surface.
    { "reset custom transform", [](QWidget* d) { click(d, "reset-transform"); },
      [](vtkActor* a, vtkMapper*, vtkPolyData*) { return isIdentity(a->GetMatrix()); } },
    { "remove normals", [](QWidget* d) { click(d, "remove-normals"); },
      [](vtkActor*, vtkMapper*, vtkPolyData* p)
      { return p->GetPointData()->GetNormals() == nullptr; } },
    { "remove scalars", [](QWidget* d) { click(d, "remove-scalars"); },
      [](vtkActor*, vtkMapper*, vtkPolyData* p)
      { return p->GetPointData()->GetScalars() == nullptr; } },
  };

  // The transform to reset: a pose from the actor trackball and a matrix from an undo.
  vtkActor* edited = scene.GetActor(1);
  edited->SetPosition(1, 2, 3);
  edited->SetScale(2);
  edited->SetOrientation(10, 20, 30);
  // The pose above and this matrix are stored separately in the actor, and the reset has to clear
  // both. If only the pose were cleared, the shift would leave a 5 in the last column of the first
  // row and isIdentity() would fail.
  vtkNew<vtkTransform> shift;
  shift->Translate(5, 0, 0);
  edited->SetUserMatrix(shift->GetMatrix());

  // Counts the dialog's change signals. It is created after the opacity drag above, so only the
  // cases in the table are counted.
  QSignalSpy changed(dialog, &CObjectPropertiesDialog::Changed);
  for (const Case& c : cases)
  {
    // The loop asks for a rise over this count, not for exactly one signal, so an action may
    // report more than once.
    const int before = changed.count();
    c.act(dialog);
    QVERIFY2(c.holds(scene.GetActor(1), scene.GetMapper(1), scene.GetPolyData(1)), c.what);
    if (c.textControl)
    {
      QWidget* shown = control<QWidget>(dialog, c.textControl);
      // A text control is either a label or a line edit. What is not a label is taken for a line
      // edit without a further check, so `textControl` must name one of these two kinds.
      const QLabel* label = qobject_cast<QLabel*>(shown);
      const QString text = label ? label->text() : qobject_cast<QLineEdit*>(shown)->text();
      QVERIFY2(text == QString(c.text), c.what);
    }
    // Rejected input leaves the range as it was, so no signal is required for it, though none is
    // forbidden either.
    if (std::string(c.what) != "a range end that is not a number")
    {
      QVERIFY2(changed.count() > before, c.what);
    }
  }
  // Nothing reached the other surface.
  QCOMPARE(displayState(scene, 0), untouched);
}

// Changes the scene by several routes while the dialog stays open: a dropped file, a save and a
// direct edit of an actor. After each one it reads the dialog's controls.
void ObjectPropertiesTest::dialogFollowsTheScene()
{
  Fixture fixture;
  auto frame = fixture.start();
  C3DScene& scene = frame->GetScene();
  // With no surface in the scene there is nothing to edit, so the command is off.
  QVERIFY(!frame->IsCommandEnabled(ID_OPTIONS_OBJECTPROPERTIES));
  scene.CreateSurface(fixtures::triangle(), "a");
  scene.CreateSurface(gridWithScalars(), "b");
  CObjectPropertiesDialog* dialog = openDialog(*frame);
  QVERIFY(dialog);
  // The command brings the open dialog forward instead of opening a second one.
  QCOMPARE(openDialog(*frame), dialog);
  auto* list = control<QComboBox>(dialog, "surfaces");
  QCOMPARE(entries(list), QStringList({ "1 : a", "2 : b" }));
  QCOMPARE(dialog->GetSelectedSurface(), 0);
  // Surface "b" has scalars from 0 to 1, which gives the ticked box and the "1" below. The loaded
  // box, checked later, shows the opposite: no tick and a "0".
  dialog->SelectSurface(1);
  QVERIFY(control<QAbstractButton>(dialog, "view-scalars")->isChecked());
  QCOMPARE(control<QLineEdit>(dialog, "range-high")->text(), QString("1"));

  // A surface arrives through the window (a dropped file): the list grows and the edited surface
  // stays the one chosen.
  const std::string path = fixture.folder.file("c.vtk");
  // The file has to be on disk before the drop. Its base name, "c", becomes the surface name in
  // the list.
  QVERIFY(WriteLegacy(fixtures::triangulatedBox(), path));
  frame->LoadDroppedFiles({ QUrl::fromLocalFile(QString::fromStdString(path)) });
  QCOMPARE(entries(list), QStringList({ "1 : a", "2 : b", "3 : c" }));
  QCOMPARE(dialog->GetSelectedSurface(), 1);
  dialog->SelectSurface(2);
  QCOMPARE(
    control<QPlainTextEdit>(dialog, "file-name")->toPlainText(), QString::fromStdString(path));
  QVERIFY(!control<QAbstractButton>(dialog, "view-scalars")->isChecked());
  QCOMPARE(control<QLineEdit>(dialog, "range-high")->text(), QString("0"));

  // Scalar colouring switched on goes through the scene's table, the one the scalar bar shows.
  click(dialog, "view-scalars");
  // Compares pointers, not colours: a copy with equal colours would not follow later changes to
  // the scene's table. The cast brings both sides to the base type that the mapper returns.
  QVERIFY(scene.GetMapper(2)->GetLookupTable() ==
    static_cast<vtkScalarsToColors*>(scene.GetLookupTable()));

  // Saving a surface gives it a new file name, which the dialog shows.
  const std::string saved = fixture.folder.file("saved.vtk");
  // Names the target when a file dialog comes up and accepts any other dialog with its defaults,
  // so the save runs through without a user.
  frame->SetDialogRunner(
    [&saved](QDialog& modal)
    {
      if (auto* chooser = qobject_cast<QFileDialog*>(&modal))
      {
        chooser->selectFile(QString::fromStdString(saved));
      }
      return int(QDialog::Accepted);
    });
  // The file-name box describes the chosen surface, so the surface about to be saved has to be the
  // one chosen.
  dialog->SelectSurface(0);
  QVERIFY(frame->RunCommand(ID_FILE_SAVEFILE)); // the first surface, as the save dialog preselects
  QCOMPARE(
    control<QPlainTextEdit>(dialog, "file-name")->toPlainText(), QString::fromStdString(saved));

  // A change made elsewhere shows after the frame's refresh.
  scene.GetActor(0)->GetProperty()->SetOpacity(0.5);
  // The line above changes the actor behind the dialog's back, and this call is what makes the
  // dialog read it again: 0.5 puts the slider at 50.
  frame->RefreshAfterChange();
  QCOMPARE(control<QSlider>(dialog, "opacity")->value(), 50);
  QCOMPARE(control<QLabel>(dialog, "opacity-text")->text(), QString("0.5"));
}

// Deletes surfaces until none are left and checks after each step that whatever refers to a
// surface by index has followed: the list, the selection, the cut plane and the mirror index.
void ObjectPropertiesTest::deleteRemovesTheChosenSurfaceOnly()
{
  Fixture fixture;
  auto frame = fixture.start();
  C3DScene& scene = frame->GetScene();
  scene.CreateSurface(fixtures::triangle(), "a");
  scene.CreateSurface(fixtures::triangle(), "b");
  scene.CreateSurface(fixtures::triangulatedBox(), "c");
  // Puts the plane on "c", index 2, which lies behind the surface deleted first, so its index has
  // to move down.
  frame->GetView().ToggleCutPlane(2);
  scene.SetLastMirrorIndex(2); // as if "c" were the last mirror result
  CObjectPropertiesDialog* dialog = openDialog(*frame);
  QVERIFY(dialog);
  auto* list = control<QComboBox>(dialog, "surfaces");

  // Removing "b" at index 1 moves "c" from 2 to 1. The selection stays at 1 and therefore now
  // means "c", which is what the second click deletes.
  dialog->SelectSurface(1);
  click(dialog, "delete");
  QCOMPARE(scene.GetNumberOfSurfaces(), 2);
  QCOMPARE(scene.GetSurfaceName(0), std::string("a"));
  QCOMPARE(scene.GetSurfaceName(1), std::string("c"));
  QCOMPARE(entries(list), QStringList({ "1 : a", "2 : c" }));
  QCOMPARE(dialog->GetSelectedSurface(), 1);
  // The cut plane stays on "c" under its new index, and so does the mirror's memory of it.
  QCOMPARE(frame->GetView().GetPlaneSurface(), 1);
  QCOMPARE(scene.GetLastMirrorIndex(), 1);

  // Deleting the last entry selects the new last one; the plane goes with its surface.
  click(dialog, "delete");
  QCOMPARE(entries(list), QStringList({ "1 : a" }));
  QCOMPARE(dialog->GetSelectedSurface(), 0);
  QCOMPARE(frame->GetView().GetPlaneSurface(), -1);
  QCOMPARE(scene.GetLastMirrorIndex(), -1);

  // An unsaved result is deleted only when the user says so.
  QVERIFY(scene.CreateCube(1, 1, 1));
  // The cube was created directly in the scene, not through the window, so the list has to be
  // rebuilt before index 1 can be chosen.
  dialog->RebuildList();
  dialog->SelectSurface(1);
  // Captured by reference, so the one runner below answers Cancel on the first click and Discard
  // on the second.
  int answer = QMessageBox::Cancel;
  QString asked;
  dialog->SetDialogRunner(
    [&](QDialog& box)
    {
      // Keeps the question's text so the test can check that it names the surface. A dialog of
      // another kind leaves it empty, and the check for "Cube" then fails.
      asked = qobject_cast<QMessageBox*>(&box) ? qobject_cast<QMessageBox*>(&box)->text() : "";
      return answer;
    });
  // Cancel must leave both surfaces in place; only the Discard answer further down brings the
  // count to 1.
  click(dialog, "delete");
  QCOMPARE(scene.GetNumberOfSurfaces(), 2);
  QVERIFY(asked.contains("Cube"));
  answer = QMessageBox::Discard;
  click(dialog, "delete");
  QCOMPARE(scene.GetNumberOfSurfaces(), 1);

  // Deleting the only surface closes the dialog.
  click(dialog, "delete");
  // The dialog has closed by now, so `dialog` and `list` must not be used from here on.
  QCOMPARE(scene.GetNumberOfSurfaces(), 0);
  QVERIFY(frame->GetPropertiesDialog() == nullptr);
  QVERIFY(!frame->IsCommandEnabled(ID_OPTIONS_OBJECTPROPERTIES));
  // A new surface shows that Close All works again once the dialog has closed itself, and is not
  // still held back by it.
  scene.CreateSurface(fixtures::triangle(), "d");
  QVERIFY(frame->RunCommand(ID_FILE_CLOSEALL));
  QCOMPARE(scene.GetNumberOfSurfaces(), 0);
}

// Deletes first a surface the running animation does not need and then one it does. The first must
// only shift the animation's index, the second must end it.
void ObjectPropertiesTest::deleteDuringAnAnimationIsFollowedAtOnce()
{
  Fixture fixture;
  auto frame = fixture.start();
  kelvora::ScopedUserMessageCapture messages;
  C3DScene& scene = frame->GetScene();
  scene.CreateSurface(fixtures::sphere(1, 8), "mode");
  scene.CreateSurface(fixtures::sphere(0.3, 8), "shift");
  scene.CreateSurface(fixtures::triangle(), "other");
  CObjectPropertiesDialog* dialog = openDialog(*frame);
  QVERIFY(dialog);
  auto* list = control<QComboBox>(dialog, "surfaces");

  // The animation's defaults: "mode" moved along "shift", without a movie. Its new surface shows
  // in the open dialog at once.
  frame->SetDialogRunner([](QDialog&) { return int(QDialog::Accepted); });
  QVERIFY(frame->RunCommand(ID_ANIMATE_MODES));
  QVERIFY(frame->IsAnimating());
  QCOMPARE(
    entries(list), QStringList({ "1 : mode", "2 : shift", "3 : other", "4 : mode_animated" }));

  // Deleting a surface the animation does not use: it goes on, on its surface's new index.
  dialog->SelectSurface(2);
  click(dialog, "delete");
  QVERIFY(frame->IsAnimating());
  // The animated surface was at index 3, and removing index 2 moves it to 2.
  QCOMPARE(frame->GetAnimation().GetAnimatedIndex(), 2);
  // Steps the animation by hand to prove that it still runs after the deletion. Only indexes 0 to
  // 2 exist now, so an animation still holding the old 3 would have no surface.
  frame->AnimationTick();
  QVERIFY(frame->IsAnimating());
  QCOMPARE(QString::fromStdString(messages.text()), QString());

  // Deleting one it uses stops it there and then, with the reason.
  dialog->SelectSurface(1);
  // No tick follows this click, so the checks below hold only if the deletion itself stops the
  // animation.
  click(dialog, "delete");
  QVERIFY(!frame->IsAnimating());
  QVERIFY(!frame->IsCommandChecked(ID_ANIMATE_MODES));
  QVERIFY(QString::fromStdString(messages.text()).contains("The animation stopped"));
}

// Tries Close All with the dialog open and again after closing it; only the second attempt may
// empty the scene.
void ObjectPropertiesTest::closeAllIsRefusedWhileTheDialogIsOpen()
{
  Fixture fixture;
  auto frame = fixture.start();
  C3DScene& scene = frame->GetScene();
  scene.CreateSurface(fixtures::triangle(), "a");
  scene.CreateSurface(fixtures::triangle(), "b");
  CObjectPropertiesDialog* dialog = openDialog(*frame);
  QVERIFY(dialog);
  {
    kelvora::ScopedUserMessageCapture messages;
    // The command counts as run even when it refuses, so the surface count and the message are
    // what show the refusal.
    QVERIFY(frame->RunCommand(ID_FILE_CLOSEALL));
    QCOMPARE(scene.GetNumberOfSurfaces(), 2);
    QCOMPARE(QString::fromStdString(messages.text()),
      QString("Please close properties dialog before removing all surfaces\n"));
  }
  click(dialog, "close");
  QVERIFY(frame->GetPropertiesDialog() == nullptr);
  QVERIFY(frame->RunCommand(ID_FILE_CLOSEALL));
  QCOMPARE(scene.GetNumberOfSurfaces(), 0);
}

// Drives the range dialog from inside the runner, including one refused entry, and then checks the
// range on all the mappers. A second scene tests the range calculation alone.
void ObjectPropertiesTest::syncronizeGivesEverySurfaceOneRange()
{
  Fixture fixture;
  auto frame = fixture.start();
  C3DScene& scene = frame->GetScene();
  scene.CreateSurface(fixtures::triangle(), "no scalars");
  scene.CreateSurface(gridWithScalars(5, 10), "five to ten");
  scene.CreateSurface(gridWithScalars(2, 6), "two to six");
  const double shown[2] = { 4, 12 };
  // Makes the display range of surface 1, 4 to 12, differ from its scalars' 5 to 10, so the two
  // fill buttons give different answers. Scalars: the lower of 5 and 2 with the higher of 10 and
  // 6, giving "2 10". Display ranges: the lower of 4 and 2 with the higher of 12 and 6, giving "2
  // 12".
  scene.SetDisplayRange(1, shown);
  CObjectPropertiesDialog* dialog = openDialog(*frame);
  QVERIFY(dialog);

  QStringList filled;
  QString refusal;
  frame->SetDialogRunner(
    [&](QDialog& modal)
    {
      // The dialog is used only inside the runner; what the test needs later is copied out into
      // `filled` and `refusal`.
      auto* sync = qobject_cast<CSyncronizeScalarRangeDialog*>(&modal);
      if (!sync)
      {
        return int(QDialog::Rejected);
      }
      // The ranges of the scalars, then the display ranges; a surface without scalars counts
      // for neither.
      click(sync, "scalar-ranges");
      filled << sync->GetLowBox()->text() + " " + sync->GetHighBox()->text();
      click(sync, "color-ranges");
      filled << sync->GetLowBox()->text() + " " + sync->GetHighBox()->text();
      // A low end of 20 lies above the high end of 12, so accept() must refuse it and leave a
      // prompt. The -1 that follows is below 12 and goes through.
      sync->GetLowBox()->setText("20");
      sync->accept();
      refusal = sync->GetLastPrompt();
      sync->GetLowBox()->setText("-1");
      sync->accept();
      // Hands back the dialog's own result instead of a fixed Accepted, so if the second accept()
      // were refused as well, the range would not be reported as confirmed.
      return sync->result();
    });
  click(dialog, "syncronize-range");
  QCOMPARE(filled, QStringList({ "2 10", "2 12" }));
  QVERIFY(!refusal.isEmpty());
  // Includes the surface without scalars: it adds nothing to the proposed range but still receives
  // the chosen one.
  for (int i = 0; i < scene.GetNumberOfSurfaces(); ++i)
  {
    QCOMPARE(scene.GetMapper(i)->GetScalarRange()[0], -1.0);
    QCOMPARE(scene.GetMapper(i)->GetScalarRange()[1], 12.0);
  }

  // The same over two surfaces that straddle zero.
  C3DScene other;
  other.CreateSurface(gridWithScalars(0, 1), "zero to one");
  other.CreateSurface(gridWithScalars(-2, 0.5), "minus two to a half");
  double range[2];
  // Needs only a scene, no window. The low end comes from the second surface and the high end from
  // the first: the lower of 0 and -2 is -2, the higher of 1 and 0.5 is 1.
  QVERIFY(CommonScalarRange(other, range));
  QCOMPARE(range[0], -2.0);
  QCOMPARE(range[1], 1.0);
}

int main(int argc, char* argv[])
{
  // The default format has to be set before the application object exists, so that the OpenGL
  // contexts created later have what the VTK widget needs.
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
  QApplication application(argc, argv);
  ObjectPropertiesTest test;
  // The exit code is non-zero when a test fails, which is how a test runner learns of it.
  return QTest::qExec(&test, argc, argv);
}

#include "ObjectPropertiesTest.moc"
