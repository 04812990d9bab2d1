// The 3-D graph settings dialog: three pages on a tab control ("Gráfica":
// title, style, background, legends, value range and scale; "Elemento":
// line, point and surface colours, line width and point size; "Formato":
// each axis' type and number format, with templates). The pages show and
// edit WorkingGraph3DSettings; OK collects them, makes the working record the
// saved one and writes it to the graph's settings file; Cancel restores the
// working record from the saved one.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <QDialog>
#include <QPushButton>

#include "graph3dsettings.h"
#include "uiservice.h"

class CPagesTabCtrl;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QSpinBox;

// A button showing a colour; a click lets the user choose another.
class CColourPicker : public QPushButton
{
public:
    explicit CColourPicker(QWidget* parent = nullptr);
    void SetColour(std::int32_t colour);
    std::int32_t GetColour() const { return m_colour; }

private:
    void Choose();
    std::int32_t m_colour = 0;
};

class CGraph3D_Page1 : public QWidget
{
public:
    explicit CGraph3D_Page1(QWidget* parent = nullptr);
    // Whether the typed minimum and maximum are numbers (a message names the
    // one that is not).
    bool Validate();
    void Collect(Graph3DSettings& s) const;
    void OnAutoRange();
    void OnLogScale();

    QLineEdit* title;
    QComboBox* style;
    CColourPicker* background;
    QLineEdit* legendX;
    QLineEdit* legendY;
    QLineEdit* legendZ;
    QLineEdit* minimum;
    QLineEdit* maximum;
    QCheckBox* autoRange;
    QCheckBox* logScale;
};

class CGraph3D_Page2 : public QWidget
{
public:
    explicit CGraph3D_Page2(QWidget* parent = nullptr);
    void Collect(Graph3DSettings& s) const;

    CColourPicker* lineColour;
    CColourPicker* pointColour;
    CColourPicker* surfaceColour;
    QSpinBox* width;
    QSpinBox* size;
};

class CGraph3D_Page3 : public QWidget
{
public:
    explicit CGraph3D_Page3(QWidget* parent = nullptr);
    // The axis' type and format go into the working record at once.
    void OnAxisChanged();
    void OnTypeChanged();
    void OnTemplateChanged();
    // The format typed for the chosen axis (kept on OK as well).
    void OnFormatEdited();

    // Templates and formats of a type (0..4), in list order.
    static std::span<const std::string_view> Templates(int type);
    static std::span<const std::string_view> Formats(int type);

    QComboBox* axis;
    QComboBox* type;
    QListWidget* templates;
    QLineEdit* format;

private:
    std::int32_t& TypeField() const;
    std::string& FormatField() const;
    void FillTemplates();
};

class CGraph3DProp : public QDialog
{
public:
    explicit CGraph3DProp(QWidget* parent = nullptr);
    // The settings file written on OK.
    void SetContext(const std::string& path) { m_DialogSettingsPath = path; }

    // OK: the pages into the working record, which becomes the saved one and
    // is written. A value that is not a number keeps the dialog open.
    void accept() override;
    // Cancel: the working record goes back to the saved one.
    void reject() override;

    CGraph3D_Page1* Page1() const;
    CGraph3D_Page2* Page2() const;
    CGraph3D_Page3* Page3() const;
    CPagesTabCtrl* Pages() const { return m_Pages; }

private:
    void CollectPages();

    std::string m_DialogSettingsPath;
    CPagesTabCtrl* m_Pages;
};

// The dialog as the UI service sees it.
class CGraph3DPropRequest : public kyt::IModalDialog
{
public:
    static constexpr std::string_view kName = "CGraph3DProp";
    std::string_view DialogName() const override { return kName; }
    std::string settingsPath;
};

// Shows the dialog for a CGraph3DPropRequest over parent.
kyt::MsgResult ShowGraph3DProp(kyt::IModalDialog& request, QWidget* parent);
