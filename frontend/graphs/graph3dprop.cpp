#include "graph3dprop.h"

#include <array>
#include <charconv>
#include <span>

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QSpinBox>
#include <QVBoxLayout>

#include "graph3dstrings.h"
#include "numbers.h"
#include "pagestabctrl.h"

namespace gt = graph3dtext;

namespace {

QString Prop3DText(int id)
{
    return QString::fromStdString(graph3dtext::Text(id));
}

QString Prop3DString(const std::string& s)
{
    return QString::fromStdString(s);
}

QColor Prop3DColor(std::int32_t c)
{
    const auto u = static_cast<std::uint32_t>(c);
    return QColor(static_cast<int>(u & 0xFF), static_cast<int>((u >> 8) & 0xFF), static_cast<int>((u >> 16) & 0xFF));
}

// The shortest text that reads back to the same number ('.' whatever the locale).
QString NumberText(double v)
{
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general);
    return QString::fromLatin1(buffer, ec == std::errc{} ? static_cast<int>(end - buffer) : 0);
}

QLineEdit* Edit(QWidget* parent, const std::string& text, int maxLength)
{
    auto* edit = new QLineEdit(parent);
    // A longer text read from a file is shown whole; only typing is limited.
    edit->setMaxLength(std::max(maxLength, static_cast<int>(QString::fromStdString(text).size())));
    edit->setText(Prop3DString(text));
    return edit;
}

constexpr std::array<std::string_view, 5> kNumberTemplates = {".", ".#", ".##", ".###", ".####"};
constexpr std::array<std::string_view, 5> kNumberFormats = {"%g", "%.1f", "%.2f", "%.3f", "%.4f"};
constexpr std::array<std::string_view, 10> kExpTemplates = {"e", ".#e", ".##e", ".###e", ".####e",
                                                            "E", ".#E", ".##E", ".###E", ".####E"};
constexpr std::array<std::string_view, 10> kExpFormats = {"%.e", "%.1e", "%.2e", "%.3e", "%.4e",
                                                          "%.E", "%.1E", "%.2E", "%.3E", "%.4E"};
constexpr std::array<std::string_view, 11> kSymTemplates = {"V", "A", "Hz", "g", "Deg", ". %",
                                                            ".# %", ".## %", "$ .", "$ .#", "$ .##"};
constexpr std::array<std::string_view, 11> kSymFormats = {"%g V", "%g A", "%g Hz", "%g g", "%g Deg", "%g %%",
                                                          "%.1f %%", "%.2f %%", "$ %g", "$ %.1f", "$ %.2f"};
constexpr std::array<std::string_view, 5> kDateTemplates = {"ddd/mmm/yyy", "dd/mm/yy", "d/m/y", "m/y", "d/m"};
constexpr std::array<std::string_view, 5> kDateFormats = {"%d %a/%B/%Y", "%d/%b/%Y", "%d/%m/%Y", "%b/%Y", "%d/%B"};
constexpr std::array<std::string_view, 4> kTimeTemplates = {"h:m:s", "hh:m", "h:m", "m:s"};
constexpr std::array<std::string_view, 4> kTimeFormats = {"%H:%M:%S", "%H %p/%M", "%H:%M", "%M:%S"};

} // namespace

// ---- Colour picker ----

CColourPicker::CColourPicker(QWidget* parent) : QPushButton(parent)
{
    setToolTip(Prop3DText(gt::kPickColour));
    setMinimumWidth(60);
    connect(this, &QPushButton::clicked, this, [this] { Choose(); });
}

void CColourPicker::SetColour(std::int32_t colour)
{
    m_colour = colour;
    QPixmap swatch(36, 14);
    swatch.fill(Prop3DColor(colour));
    setIcon(QIcon(swatch));
    setIconSize(swatch.size());
}

void CColourPicker::Choose()
{
    const QColor chosen = QColorDialog::getColor(Prop3DColor(m_colour), this, Prop3DText(gt::kPickColour));
    if (chosen.isValid()) SetColour(graph3d::Colour(chosen.red(), chosen.green(), chosen.blue()));
}

// ---- Page 1: the graph ----

CGraph3D_Page1::CGraph3D_Page1(QWidget* parent) : QWidget(parent)
{
    const Graph3DSettings& s = WorkingGraph3DSettings;
    title = Edit(this, s.TITULO, Graph3DSettings::kMaxTitle);
    style = new QComboBox(this);
    for (int id : {gt::kStyleLines, gt::kStylePoints, gt::kStyleCombined, gt::kStyleSurface})
        style->addItem(Prop3DText(id));
    style->setCurrentIndex(std::clamp(s.ESTILO, 0, 3));
    background = new CColourPicker(this);
    background->SetColour(s.COLORFONDO);
    legendX = Edit(this, s.EJEX, Graph3DSettings::kMaxLegend);
    legendY = Edit(this, s.EJEY, Graph3DSettings::kMaxLegend);
    legendZ = Edit(this, s.EJEZ, Graph3DSettings::kMaxLegend);
    minimum = new QLineEdit(NumberText(s.MINIMO), this);
    maximum = new QLineEdit(NumberText(s.MAXIMO), this);
    autoRange = new QCheckBox(Prop3DText(gt::kAutoRange), this);
    autoRange->setChecked(s.AUTORANGO != 0);
    logScale = new QCheckBox(Prop3DText(gt::kLogScale), this);
    logScale->setChecked(s.YLOGARITMICO == 1);
    minimum->setReadOnly(autoRange->isChecked());
    maximum->setReadOnly(autoRange->isChecked());

    auto* form = new QFormLayout;
    form->addRow(Prop3DText(gt::kTitle), title);
    form->addRow(Prop3DText(gt::kStyle), style);
    form->addRow(Prop3DText(gt::kBackColour), background);
    form->addRow(Prop3DText(gt::kLegendX), legendX);
    form->addRow(Prop3DText(gt::kLegendY), legendY);
    form->addRow(Prop3DText(gt::kLegendZ), legendZ);
    auto* range = new QGridLayout;
    range->addWidget(new QLabel(Prop3DText(gt::kMinimum), this), 0, 0);
    range->addWidget(minimum, 0, 1);
    range->addWidget(new QLabel(Prop3DText(gt::kMaximum), this), 1, 0);
    range->addWidget(maximum, 1, 1);
    range->addWidget(autoRange, 2, 0, 1, 2);
    range->addWidget(logScale, 3, 0, 1, 2);
    form->addRow(Prop3DText(gt::kValueRange), range);
    setLayout(form);
    connect(autoRange, &QCheckBox::clicked, this, [this] { OnAutoRange(); });
    connect(logScale, &QCheckBox::clicked, this, [this] { OnLogScale(); });
}

void CGraph3D_Page1::OnAutoRange()
{
    minimum->setReadOnly(autoRange->isChecked());
    maximum->setReadOnly(autoRange->isChecked());
}

void CGraph3D_Page1::OnLogScale()
{
    if (!logScale->isChecked()) return;
    // A logarithmic axis needs a positive bottom.
    const auto v = kyt::ParseDouble(minimum->text().toStdString());
    if (!v || !(*v > 0)) minimum->setText(QStringLiteral("1"));
}

bool CGraph3D_Page1::Validate()
{
    for (auto [edit, label] : {std::pair{minimum, gt::kMinimum}, std::pair{maximum, gt::kMaximum}}) {
        if (kyt::ParseDouble(edit->text().toStdString())) continue;
        kyt::ShowMessage(kyt::FormatString(graph3dtext::Text(gt::kNotANumber),
                                           {graph3dtext::Text(label), edit->text().toStdString()}),
                         kyt::MsgIcon::Error);
        edit->setFocus();
        return false;
    }
    return true;
}

void CGraph3D_Page1::Collect(Graph3DSettings& s) const
{
    s.TITULO = title->text().toStdString();
    s.ESTILO = style->currentIndex();
    s.EJEX = legendX->text().toStdString();
    s.EJEY = legendY->text().toStdString();
    s.EJEZ = legendZ->text().toStdString();
    s.COLORFONDO = background->GetColour();
    s.MINIMO = kyt::ParseDouble(minimum->text().toStdString()).value_or(s.MINIMO);
    s.MAXIMO = kyt::ParseDouble(maximum->text().toStdString()).value_or(s.MAXIMO);
    s.YLOGARITMICO = logScale->isChecked() ? 1 : 0;
    s.AUTORANGO = autoRange->isChecked() ? 1 : 0;
}

// ---- Page 2: the element ----

CGraph3D_Page2::CGraph3D_Page2(QWidget* parent) : QWidget(parent)
{
    const Graph3DSettings& s = WorkingGraph3DSettings;
    lineColour = new CColourPicker(this);
    lineColour->SetColour(s.COLORLINEA);
    pointColour = new CColourPicker(this);
    pointColour->SetColour(s.COLORPUNTO);
    surfaceColour = new CColourPicker(this);
    surfaceColour->SetColour(s.COLORSUPERFICIE);
    width = new QSpinBox(this);
    width->setRange(0, 5);
    width->setValue(s.ANCHURA);
    size = new QSpinBox(this);
    size->setRange(0, 6);
    size->setValue(s.TAMANO);
    auto* form = new QFormLayout;
    form->addRow(Prop3DText(gt::kLineColour), lineColour);
    form->addRow(Prop3DText(gt::kLineWidth), width);
    form->addRow(Prop3DText(gt::kSurfaceColour), surfaceColour);
    form->addRow(Prop3DText(gt::kPointColour), pointColour);
    form->addRow(Prop3DText(gt::kPointSize), size);
    setLayout(form);
}

void CGraph3D_Page2::Collect(Graph3DSettings& s) const
{
    s.COLORLINEA = lineColour->GetColour();
    s.COLORPUNTO = pointColour->GetColour();
    s.COLORSUPERFICIE = surfaceColour->GetColour();
    s.ANCHURA = width->value();
    s.TAMANO = size->value();
}

// ---- Page 3: the axes' formats ----

std::span<const std::string_view> CGraph3D_Page3::Templates(int type)
{
    switch (type) {
    case 0: return kNumberTemplates;
    case 1: return kExpTemplates;
    case 2: return kSymTemplates;
    case 3: return kDateTemplates;
    case 4: return kTimeTemplates;
    default: return {};
    }
}

std::span<const std::string_view> CGraph3D_Page3::Formats(int type)
{
    switch (type) {
    case 0: return kNumberFormats;
    case 1: return kExpFormats;
    case 2: return kSymFormats;
    case 3: return kDateFormats;
    case 4: return kTimeFormats;
    default: return {};
    }
}

CGraph3D_Page3::CGraph3D_Page3(QWidget* parent) : QWidget(parent)
{
    axis = new QComboBox(this);
    axis->addItems({QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")});
    type = new QComboBox(this);
    for (int id : {gt::kTypeNumber, gt::kTypeExponential, gt::kTypeSymbolic, gt::kTypeDate, gt::kTypeTime})
        type->addItem(Prop3DText(id));
    templates = new QListWidget(this);
    format = Edit(this, WorkingGraph3DSettings.FORMATOX, Graph3DSettings::kMaxFormat);
    axis->setCurrentIndex(0);
    type->setCurrentIndex(std::clamp(WorkingGraph3DSettings.TIPOX, 0, 4));
    FillTemplates();
    auto* form = new QFormLayout;
    form->addRow(Prop3DText(gt::kAxis), axis);
    form->addRow(Prop3DText(gt::kType), type);
    form->addRow(Prop3DText(gt::kTemplate), templates);
    form->addRow(Prop3DText(gt::kFormat), format);
    setLayout(form);
    connect(axis, &QComboBox::activated, this, [this] { OnAxisChanged(); });
    connect(type, &QComboBox::activated, this, [this] { OnTypeChanged(); });
    connect(templates, &QListWidget::currentRowChanged, this, [this] { OnTemplateChanged(); });
    connect(format, &QLineEdit::textEdited, this, [this] { OnFormatEdited(); });
}

std::int32_t& CGraph3D_Page3::TypeField() const
{
    Graph3DSettings& s = WorkingGraph3DSettings;
    return axis->currentIndex() == 1 ? s.TIPOY : axis->currentIndex() == 2 ? s.TIPOZ : s.TIPOX;
}

std::string& CGraph3D_Page3::FormatField() const
{
    Graph3DSettings& s = WorkingGraph3DSettings;
    return axis->currentIndex() == 1 ? s.FORMATOY : axis->currentIndex() == 2 ? s.FORMATOZ : s.FORMATOX;
}

void CGraph3D_Page3::FillTemplates()
{
    templates->clear();
    for (std::string_view t : Templates(type->currentIndex())) templates->addItem(QString::fromUtf8(t.data(), static_cast<int>(t.size())));
}

void CGraph3D_Page3::OnAxisChanged()
{
    type->setCurrentIndex(std::clamp(TypeField(), 0, 4));
    const std::string& f = FormatField();
    format->setMaxLength(std::max(Graph3DSettings::kMaxFormat, static_cast<int>(Prop3DString(f).size())));
    format->setText(Prop3DString(f));
    FillTemplates();
}

void CGraph3D_Page3::OnTypeChanged()
{
    TypeField() = type->currentIndex();
    FillTemplates();
}

void CGraph3D_Page3::OnTemplateChanged()
{
    const auto formats = Formats(type->currentIndex());
    const int row = templates->currentRow();
    if (row >= 0 && row < static_cast<int>(formats.size()))
        format->setText(QString::fromUtf8(formats[static_cast<size_t>(row)].data(),
                                          static_cast<int>(formats[static_cast<size_t>(row)].size())));
    FormatField() = format->text().toStdString();
}

void CGraph3D_Page3::OnFormatEdited()
{
    FormatField() = format->text().toStdString();
}

// ---- The dialog ----

CGraph3DProp::CGraph3DProp(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(Prop3DText(gt::kDialogCaption));
    m_Pages = new CPagesTabCtrl(this, [](int index, QWidget* owner) -> QWidget* {
        if (index == 0) return new CGraph3D_Page1(owner);
        if (index == 1) return new CGraph3D_Page2(owner);
        return new CGraph3D_Page3(owner);
    });
    m_Pages->CreatePages();
    m_Pages->setTabText(0, Prop3DText(gt::kGraphTab));
    m_Pages->setTabText(1, Prop3DText(gt::kElementTab));
    m_Pages->setTabText(2, Prop3DText(gt::kFormatTab));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { accept(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { reject(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_Pages);
    layout->addWidget(buttons);
}

CGraph3D_Page1* CGraph3DProp::Page1() const
{
    return static_cast<CGraph3D_Page1*>(m_Pages->Page(0));
}

CGraph3D_Page2* CGraph3DProp::Page2() const
{
    return static_cast<CGraph3D_Page2*>(m_Pages->Page(1));
}

CGraph3D_Page3* CGraph3DProp::Page3() const
{
    return static_cast<CGraph3D_Page3*>(m_Pages->Page(2));
}

void CGraph3DProp::CollectPages()
{
    Page1()->Collect(WorkingGraph3DSettings);
    Page2()->Collect(WorkingGraph3DSettings);
    // Page 3 wrote the types and formats as they changed.
}

void CGraph3DProp::accept()
{
    if (!Page1()->Validate()) {
        m_Pages->setCurrentIndex(0);
        return;
    }
    CollectPages();
    SavedGraph3DSettings = WorkingGraph3DSettings;
    if (!m_DialogSettingsPath.empty()) (void)SavedGraph3DSettings.Write(m_DialogSettingsPath);
    QDialog::accept();
}

void CGraph3DProp::reject()
{
    WorkingGraph3DSettings = SavedGraph3DSettings;
    QDialog::reject();
}

kyt::MsgResult ShowGraph3DProp(kyt::IModalDialog& dialog, QWidget* parent)
{
    auto* request = dynamic_cast<CGraph3DPropRequest*>(&dialog);
    if (!request) return kyt::MsgResult::Cancel;
    CGraph3DProp prop(parent);
    prop.SetContext(request->settingsPath);
    return prop.exec() == QDialog::Accepted ? kyt::MsgResult::Ok : kyt::MsgResult::Cancel;
}
