// The simulation sheet: the modal dialog in which every parameter of one
// simulation is edited, on ten pages (Principal, Átomos, Material Blanco,
// Implantes, Dañado, Frenado y Potenciales, Salidas, Avanzado, Avanzado 2,
// Nuevos Parametros).
//
// Pages are built the first time they are shown. OK and Apply first let
// every built page validate, and only when all accept let each store its
// values, so a refusal anywhere changes nothing in the simulation (the
// refusing page comes to the front with the value selected). The sheet of
// a running simulation is read-only: it shows only "Cerrar", and nothing on
// it can change the simulation.
//
// The element page announces changes of the element list; the sheet passes
// them on to the pages that offer elements (3, 4 and 6), and asks them
// before an element is removed.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include <QDialog>

#include "qtuiservice.h"

class CMaterialList;
class CSheetTabBar;
class CSimPPgX;
class CSimulation;
class QPushButton;
class QStackedWidget;

// The tab look preferences: notebook-style tabs, and automatic tab colours.
struct CSimSheetLook
{
    bool oneNoteTabs = true;
    bool autoColor = true;
};

// What the pages take from the program: the materials list of the layer
// commands, and whether two identical element entries are refused.
struct CSimSheetOptions
{
    CMaterialList* materials = nullptr;
    bool checkDupeAtoms = false;
};

class CSimPSht : public QDialog, public CQtModalDialog
{
    Q_OBJECT
public:
    static constexpr int kPageCount = 10;
    // Zero-based indices of the pages the sheet itself reaches.
    static constexpr int kGeneralPage = 0;
    static constexpr int kElementsPage = 1;
    static constexpr int kTargetPage = 2;
    static constexpr int kImplantsPage = 3;
    static constexpr int kPotentialsPage = 5;
    static constexpr int kAdvancedPage = 7;
    static constexpr int kAdvanced2Page = 8;

    using LookPreferences = CSimSheetLook;
    // Makes page index (0-9); the sheet's own pages when not given.
    using PageFactory = std::function<std::unique_ptr<CSimPPgX>(int index)>;

    // look 3 asks for notebook-style tabs (ordinary tabs when the preference
    // is off, or for any other look); startPage 0-9; caption is the title.
    CSimPSht(CSimulation* simulation, int look, int startPage, const std::string& caption,
             LookPreferences prefs = {}, QWidget* parent = nullptr, const PageFactory& factory = {});
    ~CSimPSht() override;

    // CQtModalDialog
    std::string_view DialogName() const override { return "CSimPSht"; }
    QDialog& Dialog() override { return *this; }

    // Hands the options to the pages that use them.
    void SetOptions(const CSimSheetOptions& options);

    CSimulation* Simulation() const { return m_pSimulation; }
    bool IsReadOnly() const { return m_readOnly; }
    // The look in force: 0 ordinary tabs, 3 notebook tabs.
    int Look() const { return m_look; }
    CSimPPgX* GetPage(int index) const;
    int GetActiveIndex() const;
    // Shows page index, building it first when it was never shown.
    void SetActivePage(int index);
    CSheetTabBar* Tabs() const { return m_pTabs; }
    QPushButton* OkButton() const { return m_pOk; }
    QPushButton* CancelButton() const { return m_pCancel; }
    QPushButton* ApplyButton() const { return m_pApply; }

    // A page refused a value: it becomes the active page. 1.
    int OnPageInvalid(CSimPPgX* page);
    // The target page asks for an element the simulation lacks: the element
    // page adds it. 0.
    int OnAddElement(const std::string& symbol);
    // Listeners on the element page's lists. Each element page renumbers
    // its grid (when built) and its references in the simulation (always).
    int OnElementsChanged(int position);
    int CanRemoveElement(int position);

    // OK: false when the sheet stays open (a refusal, or the implants page
    // must first be seen); true when the simulation took every page.
    bool OnOK();
    // Apply: validates every built page, then stores them. False on a refusal.
    bool ApplyAll();
    // Before OK stores anything: a sub-implant without a first projectile,
    // with the implants page never shown, brings that page up (its Apply
    // then reports the problem); false in that case and when the
    // simulation is running (OK then closes as Cancel).
    bool CheckImplantsOnOk();

public slots:
    void accept() override;

private:
    bool SimulationRunning() const;
    void UpdateApplyButton();

    CSimulation* m_pSimulation;
    bool m_readOnly = false;
    int m_look = 0;
    std::array<CSimPPgX*, kPageCount> m_pages{};
    CSheetTabBar* m_pTabs = nullptr;
    QStackedWidget* m_pStack = nullptr;
    QPushButton* m_pOk = nullptr;
    QPushButton* m_pCancel = nullptr;
    QPushButton* m_pApply = nullptr;
};
