#include "simpsht.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "editorstrings.h"
#include "screenfit.h"
#include "sheettabs.h"
#include "simppg1.h"
#include "simppg10.h"
#include "simppg2.h"
#include "simppg3.h"
#include "simppg4.h"
#include "simppg5.h"
#include "simppg6.h"
#include "simppg7.h"
#include "simppg8.h"
#include "simppg9.h"
#include "simppgx.h"
#include "simrun.h"
#include "simulation.h"

namespace {

std::unique_ptr<CSimPPgX> MakePage(int index)
{
    switch (index) {
    case 0: return std::make_unique<CSimPPg1>();
    case 1: return std::make_unique<CSimPPg2>();
    case 2: return std::make_unique<CSimPPg3>();
    case 3: return std::make_unique<CSimPPg4>();
    case 4: return std::make_unique<CSimPPg5>();
    case 5: return std::make_unique<CSimPPg6>();
    case 6: return std::make_unique<CSimPPg7>();
    case 7: return std::make_unique<CSimPPg8>();
    case 8: return std::make_unique<CSimPPg9>();
    default: return std::make_unique<CSimPPg10>();
    }
}

// The text after the last line break (the whole text without one).
std::string LastLine(const std::string& text)
{
    const auto pos = text.rfind('\n');
    return pos == std::string::npos ? text : text.substr(pos + 1);
}

} // namespace

CSimPSht::CSimPSht(CSimulation* simulation, int look, int startPage, const std::string& caption,
                   LookPreferences prefs, QWidget* parent, const PageFactory& factory)
    : QDialog(parent), m_pSimulation(simulation)
{
    setWindowTitle(QString::fromStdString(caption));
    setModal(true);
    m_readOnly = SimulationRunning();

    // Without the notebook-tab preference every sheet has ordinary tabs.
    m_look = prefs.oneNoteTabs && look == 3 ? 3 : 0;

    auto* layout = new QVBoxLayout(this);
    m_pTabs = new CSheetTabBar(this);
    m_pTabs->SetNotebookLook(m_look == 3);
    m_pTabs->SetAutoColors(m_look == 3 && prefs.autoColor);
    m_pStack = new QStackedWidget(this);
    layout->addWidget(m_pTabs);
    layout->addWidget(m_pStack, 1);

    for (int i = 0; i < kPageCount; ++i) {
        std::unique_ptr<CSimPPgX> page = factory ? factory(i) : MakePage(i);
        if (!page) page = MakePage(i);
        page->SetSimulation(m_pSimulation);
        page->SetSheet(this);
        if (m_readOnly) page->SetReadOnly(true);
        connect(page.get(), &CSimPPgX::ModifiedChanged, this, [this] { UpdateApplyButton(); });
        m_pTabs->addTab(QString::fromStdString(page->Caption()));
        m_pages[static_cast<size_t>(i)] = page.get();
        m_pStack->addWidget(page.release()); // the stack owns the page
    }

    if (auto* elements = dynamic_cast<CSimPPg2*>(m_pages[kElementsPage])) {
        elements->m_ElementsChanged.Add(new korvit::ListenerNode<int(int)>(this, &CSimPSht::OnElementsChanged));
        elements->m_RemovalCheck.Add(new korvit::ListenerNode<int(int)>(this, &CSimPSht::CanRemoveElement));
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    m_pOk = buttons->button(QDialogButtonBox::Ok);
    m_pCancel = buttons->button(QDialogButtonBox::Cancel);
    m_pApply = buttons->button(QDialogButtonBox::Apply);
    layout->addWidget(buttons);
    connect(m_pOk, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(m_pCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_pApply, &QPushButton::clicked, this, [this] { ApplyAll(); });
    m_pOk->setDefault(true);
    m_pApply->setEnabled(false);

    if (m_readOnly) {
        // Only Cancel stays, as the default button, labelled "Cerrar": Enter closes the sheet.
        m_pOk->setDefault(false);
        m_pOk->hide();
        m_pApply->hide();
        m_pCancel->setDefault(true);
        m_pCancel->setText(QString::fromStdString(LastLine(EditorText(IDS_SHEET_CLOSE))));
    }

    // Wide enough for every tab to show, where the screen has room; on a
    // smaller one the tab bar scrolls.
    resize(std::max(620, m_pTabs->sizeHint().width() + 24), 560);
    FitToScreen(*this);
    connect(m_pTabs, &QTabBar::currentChanged, this, [this](int index) { SetActivePage(index); });
    const int start = startPage >= 0 && startPage < kPageCount ? startPage : 0;
    SetActivePage(start);
}

CSimPSht::~CSimPSht()
{
    if (auto* elements = dynamic_cast<CSimPPg2*>(m_pages[kElementsPage])) {
        elements->m_ElementsChanged.Remove(this, &CSimPSht::OnElementsChanged);
        elements->m_RemovalCheck.Remove(this, &CSimPSht::CanRemoveElement);
    }
    // Pages go last to first.
    for (int i = kPageCount; i-- > 0;) {
        delete m_pages[static_cast<size_t>(i)];
        m_pages[static_cast<size_t>(i)] = nullptr;
    }
}

void CSimPSht::SetOptions(const CSimSheetOptions& options)
{
    if (auto* elements = dynamic_cast<CSimPPg2*>(m_pages[kElementsPage]))
        elements->SetCheckDupeAtoms(options.checkDupeAtoms);
    if (auto* target = dynamic_cast<CSimPPg3*>(m_pages[kTargetPage])) target->SetMaterials(options.materials);
}

CSimPPgX* CSimPSht::GetPage(int index) const
{
    if (index < 0 || index >= kPageCount) return nullptr;
    return m_pages[static_cast<size_t>(index)];
}

int CSimPSht::GetActiveIndex() const
{
    return m_pStack->currentIndex();
}

void CSimPSht::SetActivePage(int index)
{
    CSimPPgX* page = GetPage(index);
    if (!page) return;
    // Build before showing, so the page appears with its grid.
    page->Create();
    m_pStack->setCurrentIndex(index);
    if (m_pTabs->currentIndex() != index) {
        const QSignalBlocker block(m_pTabs);
        m_pTabs->setCurrentIndex(index);
    }
}

int CSimPSht::OnPageInvalid(CSimPPgX* page)
{
    for (int i = 0; i < kPageCount; ++i)
        if (m_pages[static_cast<size_t>(i)] == page) SetActivePage(i);
    return 1;
}

int CSimPSht::OnAddElement(const std::string& symbol)
{
    const std::string copy = symbol;
    if (auto* elements = dynamic_cast<CSimPPg2*>(m_pages[kElementsPage])) elements->AddElement(copy);
    return 0;
}

int CSimPSht::OnElementsChanged(int position)
{
    for (int index : {kTargetPage, kImplantsPage, kPotentialsPage})
        m_pages[static_cast<size_t>(index)]->OnElementsChanged(position);
    return 1;
}

int CSimPSht::CanRemoveElement(int position)
{
    for (int index : {kTargetPage, kImplantsPage, kPotentialsPage}) {
        CSimPPgX* page = m_pages[static_cast<size_t>(index)];
        if (page->CanRemoveElement(position)) continue;
        // A page never shown answers from the simulation without a message:
        // build it and ask again, so that it shows the reference.
        if (!page->IsCreated()) {
            SetActivePage(index);
            (void)page->CanRemoveElement(position);
        }
        return 2;
    }
    return 1;
}

bool CSimPSht::SimulationRunning() const
{
    return m_pSimulation && m_pSimulation->m_Run && m_pSimulation->m_Run->m_State == CSimRun::Running;
}

bool CSimPSht::CheckImplantsOnOk()
{
    if (SimulationRunning()) {
        // OK on a running simulation closes the sheet as Cancel.
        QTimer::singleShot(0, this, &QDialog::reject);
        return false;
    }
    if (m_pages[kImplantsPage]->IsCreated() || !m_pSimulation) return true;
    for (const auto& sub : m_pSimulation->m_SubImps) {
        if (!sub->m_Projectiles.empty() && sub->m_Projectiles.front() != 0) continue;
        SetActivePage(kImplantsPage);
        QTimer::singleShot(0, this, [this] { ApplyAll(); });
        return false;
    }
    return true;
}

bool CSimPSht::ApplyAll()
{
    if (m_readOnly) return false;
    // Every page checks its values before any page stores a value: a built
    // page its grid, one never opened the simulation's share it stands for.
    for (CSimPPgX* page : m_pages) {
        if (!page->IsCreated()) {
            if (!page->ValidateUnbuilt()) return false;
            continue;
        }
        page->EndEditing();
        if (!page->CheckTypedValues() || !page->ValidateGrid()) return false;
    }
    // A page never opened must not drop what the simulation holds: its share
    // is completed from the simulation itself (elements a target cell names
    // join the element list) before the built pages store theirs.
    for (CSimPPgX* page : m_pages)
        if (!page->IsCreated()) page->CompleteUnbuilt();
    for (CSimPPgX* page : m_pages) {
        if (!page->IsCreated()) continue;
        if (!page->ApplyGrid()) return false;
        page->SetModified(false);
    }
    return true;
}

bool CSimPSht::OnOK()
{
    if (!CheckImplantsOnOk()) return false;
    if (!ApplyAll()) return false;
    QDialog::accept();
    return true;
}

void CSimPSht::accept()
{
    // Enter on the read-only sheet, and every other way of accepting, goes
    // through the same checks as the OK button.
    if (m_readOnly) {
        reject();
        return;
    }
    OnOK();
}

void CSimPSht::UpdateApplyButton()
{
    bool modified = false;
    for (CSimPPgX* page : m_pages)
        if (page && page->IsModified()) modified = true;
    m_pApply->setEnabled(modified && !m_readOnly);
}
