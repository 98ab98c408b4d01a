// Kelvora: the modeless "Object Properties" dialog, in which the user picks one surface and edits
// how it is shown.
#include "CObjectPropertiesDialog.h"

#include "C3DScene.h"
#include "COperationDialog.h"
#include "CSurfaceObject.h"
#include "Dialogs.h"
#include "TextFunctions.h"

#include <vtkActor.h>
#include <vtkLookupTable.h>
#include <vtkMapper.h>
#include <vtkProperty.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace
{
// Representation choices; the first three are the toolkit's representation values.
constexpr int kPoints = 0;
constexpr int kWireframe = 1;
constexpr int kSurface = 2;
// Not a toolkit value: Refresh picks this id for an actor that is not visible, and
// OnRepresentation turns it into VisibilityOff instead of passing it to SetRepresentation.
constexpr int kHidden = 3;

// Coefficients between 0 and 1 are shown on sliders in hundredths.
constexpr double kCoefficientScale = 100.0;
// Sliders hold whole numbers only, so 100 stands for a coefficient of 1.0, but for a plain 100 on
// the power, point size and line width sliders.
constexpr int kSliderMaximum = 100;

constexpr int kSwatchWidth = 40;
constexpr int kSwatchHeight = 20;
constexpr int kFileNameLines = 2;

/// A value as a text stream with default settings writes it (six significant digits), with a
/// decimal point whatever the user's language.
QString valueText(double value)
{
  std::ostringstream stream = kelvora::classicStream();
  stream << value;
  return QString::fromStdString(stream.str());
}

/// A coefficient between 0 and 1 as a slider position in hundredths.
int coefficientPosition(double value)
{
  // Rounding matters because the product can fall just below the whole number: 0.29 * 100 gives
  // 28.999999999999996, which a bare cast would turn into 28 instead of 29.
  return static_cast<int>(std::lround(value * kCoefficientScale));
}

int clampedPosition(double value, int minimum, int maximum)
{
  // NaN would pass through std::clamp unchanged and has no meaningful integer result, so it goes
  // to the minimum. Infinity takes the same path and also lands on the minimum, not the maximum.
  if (!std::isfinite(value))
  {
    return minimum;
  }
  // Clamping comes before rounding, so a huge value cannot overflow the integer. With limits 0 and
  // 100, 12.6 becomes 13 and 250 becomes 100.
  return static_cast<int>(std::lround(std::clamp(value, double(minimum), double(maximum))));
}

QPushButton* makeButton(const QString& text, const QString& name, QWidget* parent)
{
  // The parent owns the button, so callers keep the pointer only for layout and connections and
  // never delete it.
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  // Enter in the dialog must never press a button the user did not choose (Delete).
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

/// Widens `range` (or starts it, when `started` is false) by each surface's range from `read`.
template <typename Read>
bool commonRange(const C3DScene& scene, double range[2], Read read)
{
  // Zeros are the result when no surface has a range. Callers that ignore the return value, like
  // the buttons of the range dialog, then show 0 and 0.
  range[0] = 0;
  range[1] = 0;
  bool started = false;
  for (int i = 0; i < scene.GetNumberOfSurfaces(); ++i)
  {
    double surfaceRange[2];
    if (!read(i, surfaceRange))
    {
      continue; // no scalars
    }
    // The first range found replaces the zeros instead of being merged with them; otherwise a
    // single surface with 2 to 5 would give 0 to 5. Surfaces with 2 to 5, no scalars, and -1 to 3
    // give -1 to 5.
    range[0] = started ? std::min(range[0], surfaceRange[0]) : surfaceRange[0];
    range[1] = started ? std::max(range[1], surfaceRange[1]) : surfaceRange[1];
    started = true;
  }
  return started;
}
} // namespace

//------------------------------------------------------------------------------
bool CommonDisplayRange(const C3DScene& scene, double range[2])
{
  return commonRange(scene, range,
    [&scene](int index, double surfaceRange[2])
    {
      // GetDisplayRange writes the range only for a surface with scalars; its result tells
      // whether the range is degenerate, which does not matter here.
      surfaceRange[0] = surfaceRange[1] = std::nan("");
      scene.GetDisplayRange(index, surfaceRange);
      return !std::isnan(surfaceRange[0]);
    });
}

//------------------------------------------------------------------------------
bool CommonScalarRange(const C3DScene& scene, double range[2])
{
  // Unlike GetDisplayRange above, the result of GetScalarRange itself says whether the surface has
  // a range, so no mark is needed.
  return commonRange(scene, range,
    [&scene](int index, double surfaceRange[2])
    { return scene.GetScalarRange(index, surfaceRange); });
}

//------------------------------------------------------------------------------
CSyncronizeScalarRangeDialog::CSyncronizeScalarRangeDialog(
  const C3DScene& scene, const double initial[2], QWidget* parent)
  : QDialog(parent)
{
  setWindowTitle("SyncronizeScalarRange");
  // Widgets and layouts end up owned by the dialog through Qt's parent links, so nothing here is
  // deleted by hand.
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  low_ = new QLineEdit(this);
  low_->setObjectName("low");
  high_ = new QLineEdit(this);
  high_->setObjectName("high");
  form->addRow("Low", low_);
  form->addRow("High", high_);
  layout->addLayout(form);
  auto* colorRanges = makeButton("Global Min/Max over Color  Ranges", "color-ranges", this);
  auto* scalarRanges = makeButton("Global  Min/Max over Scalar Ranges", "scalar-ranges", this);
  layout->addWidget(colorRanges);
  layout->addWidget(scalarRanges);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // QDialog::accept is virtual, so this connection reaches the override below, and OK closes the
  // dialog only when both texts pass its checks.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);

  Fill(initial);
  // The two range buttons only fill the boxes; the user can still edit the numbers or cancel. The
  // lambdas hold the scene by reference, so it must outlive this dialog.
  connect(colorRanges, &QPushButton::clicked, this,
    [this, &scene]
    {
      double range[2];
      CommonDisplayRange(scene, range);
      Fill(range);
    });
  connect(scalarRanges, &QPushButton::clicked, this,
    [this, &scene]
    {
      double range[2];
      CommonScalarRange(scene, range);
      Fill(range);
    });
}

//------------------------------------------------------------------------------
void CSyncronizeScalarRangeDialog::Fill(const double range[2])
{
  low_->setText(DialogNumberText(range[0]));
  high_->setText(DialogNumberText(range[1]));
}

//------------------------------------------------------------------------------
void CSyncronizeScalarRangeDialog::GetRange(double range[2]) const
{
  // Meant to be called once the dialog was accepted. The parse results are not checked here
  // because accept() has already required both texts to be numbers in the right order.
  range[0] = range[1] = 0;
  ParseDialogNumber(low_->text(), range[0]);
  ParseDialogNumber(high_->text(), range[1]);
}

//------------------------------------------------------------------------------
void CSyncronizeScalarRangeDialog::accept()
{
  // Equal ends are allowed: 3 and 3 closes the dialog, while 5 and 3 keeps it open with a prompt.
  // After a refusal the typed texts stay as they are for correction.
  double low = 0;
  double high = 0;
  if (!ParseDialogNumber(low_->text(), low) || !ParseDialogNumber(high_->text(), high))
  {
    lastPrompt_ = "Please enter a number.";
  }
  else if (low > high)
  {
    lastPrompt_ = "The low end of the range must not be greater than the high end.";
  }
  else
  {
    // A prompt left from an earlier refused attempt must not outlive a successful one.
    lastPrompt_.clear();
    QDialog::accept();
    return;
  }
  // The label is created on the first refusal and found by its object name on later ones, so
  // repeated mistakes replace the text instead of stacking up labels.
  QLabel* prompt = findChild<QLabel*>("prompt");
  if (!prompt)
  {
    prompt = new QLabel(this);
    prompt->setObjectName("prompt");
    layout()->addWidget(prompt);
  }
  prompt->setText(lastPrompt_);
}

//------------------------------------------------------------------------------
CObjectPropertiesDialog::CObjectPropertiesDialog(C3DScene& scene, QWidget* parent)
  : QDialog(parent)
  , scene_(scene)
  , dialogRunner_([](QDialog& dialog) { return dialog.exec(); })
{
  setWindowTitle("Object Properties");
  setModal(false);
  // Closing destroys the object, so it has to be created with new, and a plain pointer to it must
  // not be used after it closes.
  setAttribute(Qt::WA_DeleteOnClose);
  // The order is fixed: RebuildList fills the combo box and ends in Refresh, which touches nearly
  // every control made by BuildControls.
  BuildControls();
  RebuildList();
}

//------------------------------------------------------------------------------
CObjectPropertiesDialog::~CObjectPropertiesDialog() = default;

//------------------------------------------------------------------------------
CObjectPropertiesDialog::SliderRow CObjectPropertiesDialog::AddSlider(
  QGridLayout* grid, int row, const QString& label, const QString& name, int minimum, int maximum)
{
  SliderRow result;
  result.slider = new QSlider(Qt::Horizontal, this);
  result.slider->setObjectName(name);
  // Set before the signals are connected: a new slider stands at 0, so a minimum of 1 moves it and
  // emits valueChanged, which would otherwise run OnSlider during construction.
  result.slider->setRange(minimum, maximum);
  result.text = new QLabel(this);
  result.text->setObjectName(name + "-text");
  result.text->setMinimumWidth(kSwatchWidth);
  grid->addWidget(new QLabel(label, this), row, 0);
  grid->addWidget(result.slider, row, 1);
  grid->addWidget(result.text, row, 2);
  QSlider* slider = result.slider;
  // A drag acts when the thumb is released; keys, wheel and clicks on the groove act at once.
  connect(slider, &QSlider::sliderReleased, this, [this, slider] { OnSlider(slider); });
  // During a drag the slider is down, so these changes are skipped and sliderReleased applies the
  // final value once. Any other change arrives with the slider up and is applied here. Refresh
  // blocks the slider's signals to stay out of this path.
  connect(slider, &QSlider::valueChanged, this,
    [this, slider]
    {
      if (!slider->isSliderDown())
      {
        OnSlider(slider);
      }
    });
  return result;
}

//------------------------------------------------------------------------------
void CObjectPropertiesDialog::BuildControls()
{
  auto* layout = new QVBoxLayout(this);

  surfaces_ = new QComboBox(this);
  surfaces_->setObjectName("surfaces");
  layout->addWidget(surfaces_);
  // Changes made by code emit this signal too, not only the user's choices. Code that refills the
  // list therefore blocks the combo box and calls OnSelectionChanged itself afterwards.
  connect(surfaces_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
    &CObjectPropertiesDialog::OnSelectionChanged);

  layout->addWidget(new QLabel("Full file name:", this));
  fileName_ = new QPlainTextEdit(this);
  fileName_->setObjectName("file-name");
  fileName_->setReadOnly(true);
  // One line more than the text needs leaves room for the frame and margins: with a line spacing
  // of 15 pixels the limit is 45.
  fileName_->setMaximumHeight(fileName_->fontMetrics().lineSpacing() * (kFileNameLines + 1));
  layout->addWidget(fileName_);

  // Representation and visibility.
  auto* visibility = new QGroupBox("Visibility", this);
  auto* visibilityRow = new QHBoxLayout(visibility);
  representation_ = new QButtonGroup(this);
  const std::pair<int, const char*> representations[] = { { kPoints, "Points" },
    { kWireframe, "Wireframe" }, { kSurface, "Surface" }, { kHidden, "Hidden" } };
  for (const auto& [id, text] : representations)
  {
    auto* button = new QRadioButton(text, visibility);
    button->setObjectName(QString(text).toLower());
    // The id given here does double duty: the click signal hands it to OnRepresentation, and
    // Refresh uses it to find the button to check.
    representation_->addButton(button, id);
    visibilityRow->addWidget(button);
  }
  layout->addWidget(visibility);
  // idClicked comes from user clicks, not from setChecked, so Refresh can check a button without
  // triggering the handler. The same holds for the clicked signals of the check boxes below.
  connect(
    representation_, &QButtonGroup::idClicked, this, &CObjectPropertiesDialog::OnRepresentation);

  auto* colorRow = new QHBoxLayout();
  color_ = makeButton("Color", "color", this);
  swatch_ = new QLabel(this);
  swatch_->setObjectName("swatch");
  swatch_->setFixedSize(kSwatchWidth, kSwatchHeight);
  swatch_->setAutoFillBackground(true);
  swatch_->setFrameShape(QFrame::Box);
  colorRow->addWidget(color_);
  colorRow->addWidget(swatch_);
  colorRow->addStretch();
  layout->addLayout(colorRow);
  connect(color_, &QPushButton::clicked, this, &CObjectPropertiesDialog::OnColor);

  auto* grid = new QGridLayout();
  int row = 0;
  // The returned slider pointers are what OnSlider compares against to learn which property moved,
  // so a new slider needs a member here, a branch there and a line in Refresh, including its
  // signal blocker.
  opacity_ = AddSlider(grid, row++, "Opacity", "opacity", 0, kSliderMaximum);
  ambient_ = AddSlider(grid, row++, "Ambient", "ambient", 0, kSliderMaximum);
  diffuse_ = AddSlider(grid, row++, "Diffuse", "diffuse", 0, kSliderMaximum);
  specular_ = AddSlider(grid, row++, "Specular", "specular", 0, kSliderMaximum);
  specularPower_ = AddSlider(grid, row++, "Specular Power", "specular-power", 0, kSliderMaximum);
  // Point size and line width start at 1, so a size of zero cannot be chosen.
  pointSize_ = AddSlider(grid, row++, "Point Size", "point-size", 1, kSliderMaximum);
  lineWidth_ = AddSlider(grid, row++, "Line Width", "line-width", 1, kSliderMaximum);
  layout->addLayout(grid);

  // Scalar colouring and its range.
  auto* scalarRow = new QHBoxLayout();
  viewScalars_ = new QCheckBox("View Scalars", this);
  viewScalars_->setObjectName("view-scalars");
  rangeLow_ = new QLineEdit(this);
  rangeLow_->setObjectName("range-low");
  rangeHigh_ = new QLineEdit(this);
  rangeHigh_->setObjectName("range-high");
  scalarRow->addWidget(viewScalars_);
  scalarRow->addWidget(new QLabel("Range", this));
  scalarRow->addWidget(rangeLow_);
  scalarRow->addWidget(new QLabel("-", this));
  scalarRow->addWidget(rangeHigh_);
  layout->addLayout(scalarRow);
  connect(viewScalars_, &QCheckBox::clicked, this, &CObjectPropertiesDialog::OnViewScalars);
  // A typed end takes effect when the box loses the focus (or on Enter).
  connect(rangeLow_, &QLineEdit::editingFinished, this, [this] { OnRangeEdited(0); });
  // The argument is the index into the two-element range: 0 for the low end, 1 for the high end.
  connect(rangeHigh_, &QLineEdit::editingFinished, this, [this] { OnRangeEdited(1); });
  auto* syncronize = makeButton("Syncronize Range For All", "syncronize-range", this);
  layout->addWidget(syncronize);
  connect(syncronize, &QPushButton::clicked, this, &CObjectPropertiesDialog::OnSyncronizeRange);

  auto* cullingRow = new QHBoxLayout();
  backfaceCulling_ = new QCheckBox("Backface culling", this);
  backfaceCulling_->setObjectName("backface-culling");
  frontfaceCulling_ = new QCheckBox("Frontface culling", this);
  frontfaceCulling_->setObjectName("frontface-culling");
  cullingRow->addWidget(backfaceCulling_);
  cullingRow->addWidget(frontfaceCulling_);
  layout->addLayout(cullingRow);
  // Both boxes share one handler, which reads the two states together.
  connect(backfaceCulling_, &QCheckBox::clicked, this, &CObjectPropertiesDialog::OnCulling);
  connect(frontfaceCulling_, &QCheckBox::clicked, this, &CObjectPropertiesDialog::OnCulling);

  auto* interpolation = new QGroupBox("Interpolation", this);
  auto* interpolationRow = new QHBoxLayout(interpolation);
  interpolation_ = new QButtonGroup(this);
  // The toolkit's own constants serve as button ids, so OnInterpolation can pass the clicked id
  // straight to SetInterpolation.
  const std::pair<int, const char*> interpolations[] = { { VTK_FLAT, "Flat" },
    { VTK_GOURAUD, "Gouraud" }, { VTK_PHONG, "Phong" } };
  for (const auto& [id, text] : interpolations)
  {
    auto* button = new QRadioButton(text, interpolation);
    button->setObjectName(QString(text).toLower());
    interpolation_->addButton(button, id);
    interpolationRow->addWidget(button);
  }
  layout->addWidget(interpolation);
  connect(
    interpolation_, &QButtonGroup::idClicked, this, &CObjectPropertiesDialog::OnInterpolation);

  auto* actions = new QGridLayout();
  auto* resetTransform = makeButton("Reset Custom Transform", "reset-transform", this);
  auto* removeScalars = makeButton("Remove Scalars", "remove-scalars", this);
  auto* removeNormals = makeButton("Remove Normals", "remove-normals", this);
  auto* remove = makeButton("Delete", "delete", this);
  auto* close = makeButton("Close", "close", this);
  actions->addWidget(resetTransform, 0, 0);
  actions->addWidget(removeScalars, 0, 1);
  actions->addWidget(removeNormals, 0, 2);
  actions->addWidget(remove, 1, 0);
  actions->addWidget(close, 1, 2);
  layout->addLayout(actions);
  connect(resetTransform, &QPushButton::clicked, this, &CObjectPropertiesDialog::OnResetTransform);
  connect(removeScalars, &QPushButton::clicked, this, &CObjectPropertiesDialog::OnRemoveScalars);
  connect(removeNormals, &QPushButton::clicked, this, &CObjectPropertiesDialog::OnRemoveNormals);
  connect(remove, &QPushButton::clicked, this, &CObjectPropertiesDialog::OnDelete);
  // Close also destroys the dialog, because WA_DeleteOnClose is set. Edits were applied as they
  // were made, so nothing is left to save or undo here.
  connect(close, &QPushButton::clicked, this, &QDialog::close);
}

//------------------------------------------------------------------------------
void CObjectPropertiesDialog::keyPressEvent(QKeyEvent* event)
{
  // Enter confirms a typed range (the box handles it); it never closes this dialog.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
  {
    // Accepting the event also keeps it from travelling on to the parent widget.
    event->accept();
    return;
  }
  // Other keys keep their usual meaning; Escape, for one, still rejects the dialog, which deletes
  // it as closing does.
  QDialog::keyPressEvent(event);
}

//------------------------------------------------------------------------------
void CObjectPropertiesDialog::RebuildList()
{
  // The selection is kept by surface, not by position: if the surface at 2 is shown and the one at
  // 0 has gone, it is found again at 1. When it is no longer in the scene, the first surface is
  // taken.
  int selected = 0;
  for (int i = 0; i < scene_.GetNumberOfSurfaces(); ++i)
  {
    if (shown_ && scene_.GetSurface(i) == shown_)
    {
      selected = i;
    }
  }
  {
    // Clearing and filling the list would emit index changes for passing states, each overwriting
    // shown_ and refreshing the controls. With signals blocked, the single call after this block
    // does that once, on the final list.
    const QSignalBlocker blocker(surfaces_);
    FillSurfaceList(surfaces_, scene_);
    surfaces_->setCurrentIndex(scene_.GetNumberOfSurfaces() > 0 ? selected : -1);
  }
  OnSelectionChanged();
}

//------------------------------------------------------------------------------
int CObjectPropertiesDialog::GetSelectedSurface() const
{
  // List positions and scene indices are taken to be the same. The check turns an empty list, or
  // an entry beyond the scene's current surfaces, into -1.
  const int index = surfaces_->currentIndex();
  return scene_.IsValidIndex(index) ? index : -1;
}

//------------------------------------------------------------------------------
void CObjectPropertiesDialog::SelectSurface(int index)
{
  if (scene_.IsValidIndex(index))
  {
    // Goes through the combo box, whose signal updates shown_ and the controls. Choosing the
    // surface already selected emits nothing and so refreshes nothing.
    surfaces_->setCurrentIndex(index);
  }
}

//------------------------------------------------------------------------------
void CObjectPropertiesDialog::OnSelectionChanged()
{
  const int index = GetSelectedSurface();
  // Remembered so that RebuildList can find the same surface again after indices have shifted.
  shown_ = index >= 0 ? scene_.GetSurface(index) : nullptr;
  Refresh();
}

//------------------------------------------------------------------------------
void CObjectPropertiesDialog::Refresh()
{
  const int index = GetSelectedSurface();
  vtkActor* actor = scene_.GetActor(index);
  vtkMapper* mapper = scene_.GetMapper(index);
  // The sliders below follow the surface, not the user: their change handlers must not run.
  const QSignalBlocker blockers[] = { QSignalBlocker(opacity_.slider),
    QSignalBlocker(ambient_.slider), QSignalBlocker(diffuse_.slider),
    QSignalBlocker(specular_.slider), QSignalBlocker(specularPower_.slider),
    QSignalBlocker(pointSize_.slider), QSignalBlocker(lineWidth_.slider) };
  if (!actor || !mapper)
  {
    fileName_->setPlainText(QString());
    return;
  }
  vtkProperty* property = actor->GetProperty();

  fileName_->setPlainText(QString::fromStdString(scene_.GetSurfaceFileName(index)));

  // Visibility is checked first because a hidden actor still keeps its representation, which must
  // not show as the current choice.
  const int representation = actor->GetVisibility() ? property->GetRepresentation() : kHidden;
  // The group returns null for an id it does not have; the previous choice then stays checked.
  if (QAbstractButton* button = representation_->button(representation))
  {
    button->setChecked(true);
  }

  const auto show = [](SliderRow& row, int position, double value)
  {
    // Slider and text can differ on purpose: the slider takes the nearest allowed position, the
    // text the property's real value. An opacity of 0.333 gives position 33 and the text 0.333; a
    // specular power of 250 gives 100 and 250.
    row.slider->setValue(position);
    row.text->setText(valueText(value));
  };
  show(opacity_, coefficientPosition(property->GetOpacity()), property->GetOpacity());
  show(ambient_, coefficientPosition(property->GetAmbient()), property->GetAmbient());
  show(diffuse_, coefficientPosition(property->GetDiffuse()), property->GetDiffuse());
  show(specular_, coefficientPosition(property->GetSpecular()), property->GetSpecular());
  show(specularPower_, clampedPosition(property->GetSpecularPower(), 0, kSliderMaximum),
    property->GetSpecularPower());
  show(pointSize_, clampedPosition(property->GetPointSize(), 1, kSliderMaximum),
    property->GetPointSize());
  show(lineWidth_, clampedPosition(property->GetLineWidth(), 1, kSliderMaximum),
    property->GetLineWidth());

  backfaceCulling_->setChecked(property->GetBackfaceCulling() != 0);
  frontfaceCulling_->setChecked(property->GetFrontfaceCulling() != 0);
  if (QAbstractButton* button = interpolation_->button(property->GetInterpolation()))
  {
    button->setChecked(true);
  }

  const bool viewScalars = mapper->GetScalarVisibility() != 0;
  viewScalars_->setChecked(viewScalars);
  // With scalar colouring off, the boxes show 0 and 0 instead of the mapper's range.
  double range[2] = { 0, 0 };
  if (viewScalars)
  {
    mapper->GetScalarRange(range);
  }
  // setText also clears the box's modified flag, so OnRangeEdited does not take a refreshed number
  // for something the user typed.
  rangeLow_->setText(DialogNumberText(range[0]));
  rangeHigh_->setText(DialogNumberText(range[1]));

  double color[3];
  property->GetColor(color);
  ShowSwatch(color[0], color[1], color[2]);
}

//------------------------------------------------------------------------------
void CObjectPropertiesDialog::ShowSwatch(double red, double green, double blue)
{
  QPalette palette = swatch_->palette();
  // QColor::fromRgbF expects components from 0 to 1, so values outside that are clamped before the
  // colour is built.
  palette.setColor(QPalette::Window,
    QColor::fromRgbF(
      std::clamp(red, 0.0, 1.0), std::clamp(green, 0.0, 1.0), std::clamp(blue, 0.0, 1.0)));
  swatch_->setPalette(palette);
}

//------------------------------------------------------------------------------
void CObjectPropertiesDialog::ChangeSelected(
  const std::function<void(int index)>& change, bool refresh)
{
  // The common path of the edits to one surface. `change` gets a valid index, and without a
  // selection neither it nor Changed happens, which is why the handlers below can use the index
  // without checking it again.
  const int index = GetSelectedSurface();
  if (index < 0)
  {
    return;
  }
  change(index);
  // The refresh comes before the signal, so listeners to Changed find the controls already up to
  // date. Handlers of radio buttons pass false, since the clicked button already shows the new
  // state.
  if (refresh)
  {
    Refresh();
  }
  Q_EMIT Changed();
}

//------------------------------------------------------------------------------
void CObjectPropertiesDialog::OnRepresentation(int id)
{
  ChangeSelected(
    [this, id](int index)
    {
      vtkActor* actor = scene_.GetActor(index);
      if (id == kHidden)
      {
        // The representation is left alone, so hiding changes nothing but visibility.
        actor->VisibilityOff();
        return;
      }
      actor->GetProperty()->SetRepresentation(id);
      // Picking a representation is also the way to bring a hidden surface back.
      actor->VisibilityOn();
    },
    false);
}

//------------------------------------------------------------------------------
void CObjectPropertiesDialog::OnColor()
{
  // Checked here as well as in ChangeSelected, because the chooser starts from the selected
  // surface's current colour.
  const int index = GetSelectedSurface();
  if (index < 0)
  {
    return;
  }
  double rgb[3];
  scene_.GetActor(index)->GetProperty()->GetColor(rgb);
  QColorDialog chooser(QColor::fromRgbF(std::clamp(rgb[0], 0.0, 1.0), std::clamp(rgb[1], 0.0, 1.0),
                         std::clamp(rgb[2], 0.0, 1.0)),
    this);
  chooser.setWindowTitle("Color");
  if (dialogRunner_(chooser) != QDialog::Accepted)
  {
    return;
  }
  // Read from the chooser after it was accepted and captured by value. Cancelling returns earlier,
  // with no change and no signal.
  const QColor chosen = chooser.currentColor();
  ChangeSelected(
    [this, chosen](int surface)
    {
      // The components are whole numbers from 0 to 255, so 128 becomes about 0.502.
      scene_.GetActor(surface)->GetProperty()->SetColor(
        chosen.red() / 255.0, chosen.green() / 255.0, chosen.blue() / 255.0);
    });
}

//------------------------------------------------------------------------------
void CObjectPropertiesDialog::OnSlider(QSlider* slider)
{
  const int position = slider->value();
  ChangeSelected(
    [this, slider, position](int index)
    {
      vtkProperty* property = scene_.GetActor(index)->GetProperty();
      // Used by the first four branches only. Position 45 sets an opacity of 0.45, but a specular
      // power, point size or line width of 45.
      const double coefficient = position / kCoefficientScale;
      if (slider == opacity_.slider)
      {
        property->SetOpacity(coefficient);
      }
      else if (slider == ambient_.slider)
      {
        property->SetAmbient(coefficient);
      }
      else if (slider == diffuse_.slider)
      {
        property->SetDiffuse(coefficient);
      }
      else if (slider == specular_.slider)
      {
        property->SetSpecular(coefficient);
      }
      else if (slider == specularPower_.slider)
      {
        property->SetSpecularPower(position);
      }
      else if (slider == pointSize_.slider)
      {
        property->SetPointSize(position);
      }
      else if (slider == lineWidth_.slider)
      {
        property->SetLineWidth(position);
      }
    });
}

//------------------------------------------------------------------------------
void CObjectPropertiesDialog::OnViewScalars()
{
  // The click has already toggled the box, so this is the wanted new state.
  const bool on = viewScalars_->isChecked();
  ChangeSelected(
    [this, on](int index)
    {
      vtkMapper* mapper = scene_.GetMapper(index);
      // Scalars are coloured through the scene's table, the one the scalar bar shows.
      if (on)
      {
        mapper->SetLookupTable(scene_.GetLookupTable());
      }
      // Turning colouring off leaves the lookup table in place and changes only the visibility of
      // the scalars.
      mapper->SetScalarVisibility(on);
    });
}

//------------------------------------------------------------------------------
void CObjectPropertiesDialog::OnRangeEdited(int end)
{
  QLineEdit* box = end == 0 ? rangeLow_ : rangeHigh_;
  if (!box->isModified())
  {
    return; // the focus left without an edit
  }
  // Enter emits editingFinished, and so does the later loss of focus. Clearing the flag first
  // makes the second signal return early instead of applying the same text twice.
  box->setModified(false);
  double value = 0;
  if (!ParseDialogNumber(box->text(), value))
  {
    Refresh(); // not a number: the box shows the range again
    return;
  }
  ChangeSelected(
    [this, end, value](int index)
    {
      double range[2];
      // Starts from the mapper's range rather than the text of the other box, so only the typed
      // end changes unless the two would cross.
      scene_.GetMapper(index)->GetScalarRange(range);
      range[end] = value;
      // The other end follows when the typed one passes it, so that the range is never reversed
      // (the lookup table refuses a reversed range) and can be moved one end at a time.
      if (range[0] > range[1])
      {
        // With 2 to 8 shown, typing 10 as the low end gives 10 and 8, so the high end becomes 10
        // too. Typing 15 as the high end then gives 10 to 15.
        range[1 - end] = value;
      }
      scene_.SetDisplayRange(index, range);
    });
}

//------------------------------------------------------------------------------
void CObjectPropertiesDialog::OnCulling()
{
  const bool backface = backfaceCulling_->isChecked();
  const bool frontface = frontfaceCulling_->isChecked();
  ChangeSelected(
    [this, backface, frontface](int index)
    {
      vtkProperty* property = scene_.GetActor(index)->GetProperty();
      // Both flags are written on each click, so the property matches the two boxes whichever one
      // was clicked.
      property->SetBackfaceCulling(backface);
      property->SetFrontfaceCulling(frontface);
    });
}

//------------------------------------------------------------------------------
void CObjectPropertiesDialog::OnInterpolation(int id)
{
  ChangeSelected(
    [this, id](int index) { scene_.GetActor(index)->GetProperty()->SetInterpolation(id); }, false);
}

//------------------------------------------------------------------------------
void CObjectPropertiesDialog::OnResetTransform()
{
  ChangeSelected(
    [this](int index)
    {
      // Recorded before the change, so the step belongs to the state that undo should return to.
      // The same order is kept for removing scalars, removing normals and deleting; the appearance
      // handlers above record no step.
      scene_.RecordUndoStep("Reset Custom Transform of " + scene_.GetSurfaceName(index));
      scene_.ResetActorTransform(index);
    });
}

//------------------------------------------------------------------------------
void CObjectPropertiesDialog::OnRemoveScalars()
{
  ChangeSelected(
    [this](int index)
    {
      // The name is read while the index still refers to the unchanged surface, and it becomes
      // part of the step's description.
      scene_.RecordUndoStep("Remove Scalars of " + scene_.GetSurfaceName(index));
      scene_.RemoveScalars(index);
    });
}

//------------------------------------------------------------------------------
void CObjectPropertiesDialog::OnRemoveNormals()
{
  ChangeSelected(
    [this](int index)
    {
      scene_.RecordUndoStep("Remove Normals of " + scene_.GetSurfaceName(index));
      scene_.RemoveNormals(index);
    });
}

//------------------------------------------------------------------------------
void CObjectPropertiesDialog::OnDelete()
{
  const int index = GetSelectedSurface();
  if (index < 0)
  {
    return;
  }
  // Asked before anything is touched, so a refusal leaves scene, undo steps and list as they were.
  if (!ConfirmDiscard(scene_, { index }, dialogRunner_, this))
  {
    return;
  }
  // Must precede RemoveSurface: afterwards the index names the next surface, or none, and the name
  // would be wrong.
  scene_.RecordUndoStep("Delete " + scene_.GetSurfaceName(index));
  scene_.RemoveSurface(index);
  shown_ = nullptr;
  // The index is the position the surface had before removal. At this moment the scene has already
  // shrunk, while the combo box still holds the old list.
  Q_EMIT SurfaceRemoved(index);
  const int remaining = scene_.GetNumberOfSurfaces();
  if (remaining == 0)
  {
    // Emitted before close(), because closing leads to the dialog's deletion. With no surface left
    // there is nothing for it to edit.
    Q_EMIT Changed();
    close();
    return;
  }
  {
    const QSignalBlocker blocker(surfaces_);
    FillSurfaceList(surfaces_, scene_);
    // The surface that moved into the gap is selected, or the new last one if the end was deleted:
    // removing index 0 of 3 selects 0, removing index 2 of 3 selects 1.
    surfaces_->setCurrentIndex(std::min(index, remaining - 1));
  }
  OnSelectionChanged();
  Q_EMIT Changed();
}

//------------------------------------------------------------------------------
void CObjectPropertiesDialog::OnSyncronizeRange()
{
  // Does not use ChangeSelected, since the range goes to every surface and a selection serves only
  // to prefill the boxes. Without one they start at 0 and 0.
  const int index = GetSelectedSurface();
  double initial[2] = { 0, 0 };
  if (index >= 0)
  {
    scene_.GetMapper(index)->GetScalarRange(initial);
  }
  CSyncronizeScalarRangeDialog dialog(scene_, initial, this);
  // Nothing has been changed up to here, so cancelling needs no restoring. The dialog lives on the
  // stack, and its numbers are read before it goes out of scope.
  if (dialogRunner_(dialog) != QDialog::Accepted)
  {
    return;
  }
  double range[2];
  dialog.GetRange(range);
  for (int i = 0; i < scene_.GetNumberOfSurfaces(); ++i)
  {
    scene_.SetDisplayRange(i, range);
  }
  // One refresh and one signal after the loop cover all surfaces; the controls show only the
  // selected one.
  Refresh();
  Q_EMIT Changed();
}
