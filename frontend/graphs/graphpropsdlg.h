// The 2-D control's property dialog: the graph's titles, axes, formats,
// legend, mouse mode, range and colours on one page, every element's line,
// marker and legend settings on the other. It reads the control through the
// numbered interface when it opens and writes back on OK.
#pragma once

#include <map>
#include <vector>

#include <QDialog>

#include "graphprops.h"

class CCustomGraphCtrl;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

class CGraphPropertiesDlg : public QDialog
{
public:
    explicit CGraphPropertiesDlg(CCustomGraphCtrl& control, QWidget* parent = nullptr);
    // Writes every value into the control, then closes with OK.
    void accept() override;

    // Widgets by property id (tests fill them as a user would).
    QWidget* Field(int id) const;
    QComboBox* SeriesChooser() const { return m_series; }

private:
    struct SeriesValues
    {
        std::map<int, GraphValue> props;
    };
    QPushButton* ColourButton(int id, std::int32_t colour);
    void SetButtonColour(QPushButton* button, std::int32_t colour);
    void LoadSeries(int index);
    void StoreSeries(int index);

    CCustomGraphCtrl& m_control;
    std::map<int, QWidget*> m_fields;       // graph fields by id
    std::map<int, QWidget*> m_seriesFields; // element fields by id
    std::map<QPushButton*, std::int32_t> m_colours;
    QLineEdit* m_rangeEdits[4] = {};
    QComboBox* m_series = nullptr;
    std::vector<SeriesValues> m_values;
    int m_shown = -1;
};
