/*
 * Builds a two-tab dialog that edits a CCustomGraphCtrl's properties by property id. The graph tab
 * reads each value with control.Get when it is built, while the series tab copies every element's
 * element-scope properties into m_values by making each element current in turn. The widgets show
 * one series at a time: LoadSeries copies a stored element into them and StoreSeries copies them
 * back, so changing the chooser stores the old series before loading the new one. Colour buttons
 * keep their value in m_colours, not in the widget. Nothing reaches the control until accept,
 * which writes the graph fields, the range and every stored element, then restores the element
 * that was current.
 */
#include "graphpropsdlg.h"

#include <cmath>

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "customgraphctrl.h"
#include "graphstrings.h"
#include "numbers.h"

using namespace plot2d;

namespace {

// Looks up an interface text by string-table id and converts it for Qt.
QString PropsText(int id)
{
    return QString::fromStdString(graphtext::Text(id));
}

// Unpacks a colour with red in the low byte, green in the next byte and blue in the third; the top
// byte is ignored. For example, 0x00FF8000 gives red 0x00, green 0x80 and blue 0xFF.
QColor PropsColor(std::int32_t c)
{
    const auto u = static_cast<std::uint32_t>(c);
    return QColor(static_cast<int>(u & 0xFF), static_cast<int>((u >> 8) & 0xFF), static_cast<int>((u >> 16) & 0xFF));
}

// Packs a QColor into the layout PropsColor reads, so the two round-trip: red 0x00, green 0x80 and
// blue 0xFF give 0x00FF8000. Alpha is dropped.
std::int32_t FromColor(const QColor& c)
{
    return static_cast<std::int32_t>(c.red() | (c.green() << 8) | (c.blue() << 16));
}

// Item i holds text id texts[i]. Callers store and read the index, so the order of this list fixes
// the number each choice stands for.
QComboBox* Choice(QWidget* parent, std::initializer_list<int> texts)
{
    auto* box = new QComboBox(parent);
    for (int id : texts) box->addItem(PropsText(id));
    return box;
}

} // namespace

CGraphPropertiesDlg::CGraphPropertiesDlg(CCustomGraphCtrl& control, QWidget* parent) : QDialog(parent), m_control(control)
{
    setWindowTitle(PropsText(graphtext::kPropsCaption));
    auto* tabs = new QTabWidget(this);

    // ---- The graph ----
    auto* graphPage = new QWidget(tabs);
    auto* form = new QFormLayout;
    // Each text field starts from the control's current string, or an empty one when none is
    // given. It is recorded in m_fields under its property id, which is how accept later knows
    // which property to write.
    const auto text = [&](int id, int label) {
        auto* edit = new QLineEdit(QString::fromStdString(GraphValueAs<std::string>(control.Get(id), {})), graphPage);
        m_fields[id] = edit;
        form->addRow(PropsText(label), edit);
    };
    // Check boxes get an empty row label because the box carries its own text.
    const auto check = [&](int id, int label) {
        auto* box = new QCheckBox(PropsText(label), graphPage);
        box->setChecked(GraphValueAs<bool>(control.Get(id), false));
        m_fields[id] = box;
        form->addRow(QString(), box);
    };
    text(kCaption, graphtext::kPropsTitle);
    text(kXLabel, graphtext::kPropsXLabel);
    text(kYLabel, graphtext::kPropsYLabel);
    text(kXFormat, graphtext::kPropsXFormat);
    text(kYFormat, graphtext::kPropsYFormat);
    check(kXLog, graphtext::kPropsXLog);
    check(kYLog, graphtext::kPropsYLog);
    check(kGridShown, graphtext::kPropsGrid);
    check(kLegendShown, graphtext::kPropsLegend);
    auto* corner = Choice(graphPage, {graphtext::kPropsCornerTopRight, graphtext::kPropsCornerTopLeft,
                                      graphtext::kPropsCornerBottomRight, graphtext::kPropsCornerBottomLeft});
    // The corner is kept as the combo index, in the order of the list above: 0 top right, 1 top
    // left, 2 bottom right, 3 bottom left. A value the control does not give picks 0.
    corner->setCurrentIndex(GraphValueAs<std::int32_t>(control.Get(kLegendCorner), 0));
    m_fields[kLegendCorner] = corner;
    form->addRow(PropsText(graphtext::kPropsLegendCorner), corner);
    auto* mouse = Choice(graphPage, {graphtext::kPropsMouseNone, graphtext::kPropsMousePan, graphtext::kPropsMouseRect});
    // A mouse mode the control does not give falls back to index 1, the pan entry.
    mouse->setCurrentIndex(GraphValueAs<std::int32_t>(control.Get(kMouseMode), 1));
    m_fields[kMouseMode] = mouse;
    form->addRow(PropsText(graphtext::kPropsMouse), mouse);
    check(kUseStoredRange, graphtext::kPropsUseRange);
    // The edits show the range on screen now, as kGetRange reports it. If the control answers with
    // no range, 0 to 100 is shown on both axes.
    const GraphRange shown = GraphValueAs<GraphRange>(control.Invoke(kGetRange), GraphRange{0, 100, 0, 100});
    const int rangeLabels[4] = {graphtext::kPropsXMin, graphtext::kPropsXMax, graphtext::kPropsYMin, graphtext::kPropsYMax};
    auto* rangeGrid = new QGridLayout;
    // The four edits form a two-by-two grid where i / 2 is the row and (i % 2) * 2 is the label
    // column. So i = 0 (X min) is at row 0, columns 0-1; i = 1 (X max) at row 0, columns 2-3; i =
    // 2 (Y min) at row 1, columns 0-1; and i = 3 (Y max) at row 1, columns 2-3.
    for (int i = 0; i < 4; ++i) {
        m_rangeEdits[i] = new QLineEdit(QString::fromStdString(kyt::FormatG(shown[static_cast<size_t>(i)], 10)), graphPage);
        rangeGrid->addWidget(new QLabel(PropsText(rangeLabels[i]), graphPage), i / 2, (i % 2) * 2);
        rangeGrid->addWidget(m_rangeEdits[i], i / 2, (i % 2) * 2 + 1);
    }
    form->addRow(rangeGrid);
    const std::pair<int, int> colours[] = {{kAxisColour, graphtext::kPropsAxisColour},
                                           {kGridColour, graphtext::kPropsGridColour},
                                           {kTextColour, graphtext::kPropsTextColour},
                                           {kOuterColour, graphtext::kPropsOuterColour},
                                           {kPlotColour, graphtext::kPropsPlotColour}};
    // Each colour button starts with the control's colour, or 0 when none is given. It is recorded
    // in m_fields so that accept writes its m_colours entry back.
    for (const auto& [id, label] : colours) {
        QPushButton* button = ColourButton(id, GraphValueAs<std::int32_t>(control.Get(id), 0));
        m_fields[id] = button;
        form->addRow(PropsText(label), button);
    }
    graphPage->setLayout(form);
    tabs->addTab(graphPage, PropsText(graphtext::kPropsGraphTab));

    // ---- The series ----
    auto* seriesPage = new QWidget(tabs);
    auto* sform = new QFormLayout;
    m_series = new QComboBox(seriesPage);
    sform->addRow(PropsText(graphtext::kPropsSeries), m_series);
    // The element current when the dialog opens, or -1 when the control gives none. The loop below
    // changes it to read each element, so it is restored afterwards; it also picks the series
    // shown first.
    const int current = GraphValueAs<std::int32_t>(control.Get(kCurrentElement), -1);
    // Element-scope reads go to whichever element kCurrentElement names, so each element is made
    // current before its properties are copied. After the loop, m_values[i] and chooser item i
    // both stand for element i.
    for (int i = 0; i < control.ElementCount(); ++i) {
        control.Set(kCurrentElement, static_cast<std::int32_t>(i));
        SeriesValues values;
        for (const PropertyInfo& p : kProperties)
            if (p.scope == Scope::Element) values.props[p.id] = control.Get(p.id);
        // Names only label the chooser; accept does not write them back.
        m_series->addItem(QString::fromStdString(GraphValueAs<std::string>(values.props[kElementName], {})));
        m_values.push_back(std::move(values));
    }
    control.Set(kCurrentElement, static_cast<std::int32_t>(current));
    // Series colour buttons start at 0; LoadSeries then sets the shown element's real colour.
    const auto scolour = [&](int id, int label) {
        QPushButton* button = ColourButton(id, 0);
        m_seriesFields[id] = button;
        sform->addRow(PropsText(label), button);
    };
    const auto scheck = [&](int id, int label) {
        auto* box = new QCheckBox(PropsText(label), seriesPage);
        m_seriesFields[id] = box;
        sform->addRow(QString(), box);
    };
    scolour(kLineColour, graphtext::kPropsLineColour);
    auto* style = Choice(seriesPage, {graphtext::kPropsStyleSolid, graphtext::kPropsStyleDash, graphtext::kPropsStyleDot,
                                      graphtext::kPropsStyleDashDot, graphtext::kPropsStyleDashDotDot,
                                      graphtext::kPropsStyleNone});
    m_seriesFields[kLineStyle] = style;
    sform->addRow(PropsText(graphtext::kPropsLineStyle), style);
    // Widths run from 0 to kMaxLineWidth. The C locale keeps number formatting independent of the
    // interface language.
    auto* width = new QSpinBox(seriesPage);
    width->setRange(0, kMaxLineWidth);
    width->setLocale(QLocale::c());
    m_seriesFields[kLineWidth] = width;
    sform->addRow(PropsText(graphtext::kPropsLineWidth), width);
    auto* shape = Choice(seriesPage, {graphtext::kPropsShapeNone, graphtext::kPropsShapeDot, graphtext::kPropsShapeCircle,
                                      graphtext::kPropsShapeSquare, graphtext::kPropsShapeDiamond,
                                      graphtext::kPropsShapeTriangle, graphtext::kPropsShapeCross,
                                      graphtext::kPropsShapePlus, graphtext::kPropsShapeStar});
    m_seriesFields[kMarkerShape] = shape;
    sform->addRow(PropsText(graphtext::kPropsMarkerShape), shape);
    scolour(kMarkerColour, graphtext::kPropsMarkerColour);
    scheck(kMarkerFilled, graphtext::kPropsMarkerFilled);
    scolour(kMarkerFillColour, graphtext::kPropsMarkerFill);
    scheck(kElementShown, graphtext::kPropsShown);
    scheck(kInLegend, graphtext::kPropsInLegend);
    scolour(kLegendTextColour, graphtext::kPropsLegendText);
    // Offsets take any double between -1e300 and 1e300 with six decimals. The C locale makes the
    // decimal separator a point whatever the interface language.
    for (const auto& [id, label] : {std::pair{kXOffset, graphtext::kPropsXOffset}, std::pair{kYOffset, graphtext::kPropsYOffset}}) {
        auto* spin = new QDoubleSpinBox(seriesPage);
        spin->setRange(-1e300, 1e300);
        spin->setDecimals(6);
        spin->setLocale(QLocale::c());
        m_seriesFields[id] = spin;
        sform->addRow(PropsText(label), spin);
    }
    seriesPage->setLayout(sform);
    // With no elements the whole series tab is disabled, and LoadSeries(-1) below leaves its
    // widgets at their defaults.
    seriesPage->setEnabled(!m_values.empty());
    tabs->addTab(seriesPage, PropsText(graphtext::kPropsSeriesTab));
    // The handler is connected only after the chooser is filled, so adding items calls neither
    // StoreSeries nor LoadSeries. When the index changes, the widgets still hold the series at
    // m_shown, so they are stored there before the new index is loaded. Without that store, edits
    // to the previous series would be lost.
    connect(m_series, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
        StoreSeries(m_shown);
        LoadSeries(index);
    });
    // Shows the element that was current, or the first one when current is -1. Setting the chooser
    // afterwards fires the handler at most once; since the widgets already hold that element, its
    // store and load leave the values as they are.
    LoadSeries(m_values.empty() ? -1 : std::max(0, current));
    if (m_shown >= 0) m_series->setCurrentIndex(m_shown);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(buttons);
}

// Searches the graph fields first, then the series fields, and returns nullptr for an id found in
// neither.
QWidget* CGraphPropertiesDlg::Field(int id) const
{
    if (const auto it = m_fields.find(id); it != m_fields.end()) return it->second;
    if (const auto it = m_seriesFields.find(id); it != m_seriesFields.end()) return it->second;
    return nullptr;
}

// The button's colour lives in m_colours, keyed by the button. A click opens the colour dialog at
// that colour; a cancelled dialog returns an invalid colour, which leaves the value unchanged.
QPushButton* CGraphPropertiesDlg::ColourButton(int, std::int32_t colour)
{
    auto* button = new QPushButton(this);
    button->setToolTip(PropsText(graphtext::kPropsColourPick));
    SetButtonColour(button, colour);
    connect(button, &QPushButton::clicked, this, [this, button] {
        const QColor chosen = QColorDialog::getColor(PropsColor(m_colours[button]), this,
                                                     PropsText(graphtext::kPropsColourPick));
        if (chosen.isValid()) SetButtonColour(button, FromColor(chosen));
    });
    return button;
}

// The colour is recorded in m_colours before it is drawn, so m_colours holds the value StoreSeries
// and accept read. The button shows it as a 40 by 14 pixel swatch icon.
void CGraphPropertiesDlg::SetButtonColour(QPushButton* button, std::int32_t colour)
{
    m_colours[button] = colour;
    QPixmap swatch(40, 14);
    swatch.fill(PropsColor(colour));
    button->setIcon(QIcon(swatch));
    button->setIconSize(swatch.size());
}

// m_shown is set even for an out-of-range index, so a later StoreSeries with it does nothing. For
// a valid index, each series widget is set from the stored value according to the widget's type.
// std::map::operator[] inserts a default GraphValue for an id the element lacked, and each read
// has its own fallback of 0, false or 0.0.
void CGraphPropertiesDlg::LoadSeries(int index)
{
    m_shown = index;
    if (index < 0 || index >= static_cast<int>(m_values.size())) return;
    auto& props = m_values[static_cast<size_t>(index)].props;
    for (const auto& [id, widget] : m_seriesFields) {
        const GraphValue& v = props[id];
        if (auto* b = qobject_cast<QPushButton*>(widget)) SetButtonColour(b, GraphValueAs<std::int32_t>(v, 0));
        else if (auto* c = qobject_cast<QCheckBox*>(widget)) c->setChecked(GraphValueAs<bool>(v, false));
        else if (auto* cb = qobject_cast<QComboBox*>(widget)) cb->setCurrentIndex(GraphValueAs<std::int32_t>(v, 0));
        else if (auto* s = qobject_cast<QSpinBox*>(widget)) s->setValue(GraphValueAs<std::int32_t>(v, 0));
        else if (auto* d = qobject_cast<QDoubleSpinBox*>(widget)) d->setValue(GraphValueAs<double>(v, 0.0));
    }
}

// Reads each series widget back into the map of element index, the reverse of LoadSeries. Combo
// boxes are stored as their index and colours are taken from m_colours. An index outside m_values,
// such as -1 when there are no elements, stores nothing.
void CGraphPropertiesDlg::StoreSeries(int index)
{
    if (index < 0 || index >= static_cast<int>(m_values.size())) return;
    auto& props = m_values[static_cast<size_t>(index)].props;
    for (const auto& [id, widget] : m_seriesFields) {
        if (auto* b = qobject_cast<QPushButton*>(widget)) props[id] = m_colours[b];
        else if (auto* c = qobject_cast<QCheckBox*>(widget)) props[id] = c->isChecked();
        else if (auto* cb = qobject_cast<QComboBox*>(widget)) props[id] = static_cast<std::int32_t>(cb->currentIndex());
        else if (auto* s = qobject_cast<QSpinBox*>(widget)) props[id] = static_cast<std::int32_t>(s->value());
        else if (auto* d = qobject_cast<QDoubleSpinBox*>(widget)) props[id] = d->value();
    }
}

// Graph fields are written according to the widget's type: line edits as strings, colour buttons
// from m_colours, check boxes as bools and combo boxes as their index.
void CGraphPropertiesDlg::accept()
{
    for (const auto& [id, widget] : m_fields) {
        if (auto* e = qobject_cast<QLineEdit*>(widget)) m_control.Set(id, e->text().toStdString());
        else if (auto* b = qobject_cast<QPushButton*>(widget)) m_control.Set(id, m_colours[b]);
        else if (auto* c = qobject_cast<QCheckBox*>(widget)) m_control.Set(id, c->isChecked());
        else if (auto* cb = qobject_cast<QComboBox*>(widget)) m_control.Set(id, static_cast<std::int32_t>(cb->currentIndex()));
    }
    // A range figure that is no number keeps the range shown now.
    GraphRange range = GraphValueAs<GraphRange>(m_control.Invoke(kGetRange), GraphRange{0, 100, 0, 100});
    // Each edit is parsed on its own. For example, an X min of "abc", or one that parses to
    // infinity, keeps the X min shown now while the other three figures take their typed values.
    for (int i = 0; i < 4; ++i)
        if (const auto v = kyt::ParseDouble(m_rangeEdits[i]->text().toStdString()); v && std::isfinite(*v))
            range[static_cast<size_t>(i)] = *v;
    // All four figures go back in a single kSetRange call.
    m_control.Invoke(kSetRange, {range});

    // The shown series is stored first, so edits still held only by the widgets are written too.
    StoreSeries(m_shown);
    const GraphValue current = m_control.Get(kCurrentElement);
    // Element i receives m_values[i], and it is made current first because element-scope Sets go
    // to the current element. The name is skipped, and afterwards the element current on entry is
    // restored from its raw value.
    for (size_t i = 0; i < m_values.size(); ++i) {
        m_control.Set(kCurrentElement, static_cast<std::int32_t>(i));
        for (const auto& [id, value] : m_values[i].props)
            if (id != kElementName) m_control.Set(id, value);
    }
    m_control.Set(kCurrentElement, current);
    // The dialog closes as Accepted only after every write; ShowGraphProperties reports that
    // result as Ok.
    QDialog::accept();
}
