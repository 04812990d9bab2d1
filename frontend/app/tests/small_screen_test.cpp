// The program on a 1024 x 768 screen, in English: the windows a user opens
// fit the screen, with every button in reach, and speak English (screenshots
// of the default layer, the material-name and parameter dialogs, the menus).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

#include "commands.h"
#include "folders.h"
#include "guiapp.h"
#include "mainframe.h"
#include "programsteps.h"
#include "programtest.h"
#include "screenshot.h"
#include "simppg3.h"
#include "simpsht.h"

namespace {

// Before the test program makes its application: one screen of 1024 x 768
// pixels (the offscreen platform's screen is otherwise 800 x 600).
[[maybe_unused]] const bool kSmallScreen = [] {
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + SMALL_SCREEN_CONFIG);
    return true;
}();

// What the screen shows: every visible top-level window at its place, then
// the active modal one, then open menus.
QPixmap ScreenImage()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    QPixmap image(screen->geometry().size());
    image.fill(Qt::darkGray);
    QPainter painter(&image);
    QWidget* modal = QApplication::activeModalWidget();
    const auto isPopup = [](const QWidget* w) { return w->windowType() == Qt::Popup; };
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window != modal && !isPopup(window))
            painter.drawPixmap(window->geometry().topLeft(), window->grab());
    if (modal) painter.drawPixmap(modal->geometry().topLeft(), modal->grab());
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && isPopup(window)) painter.drawPixmap(window->geometry().topLeft(), window->grab());
    return image;
}

bool SaveScreen(const std::string& name)
{
    QCoreApplication::processEvents();
    return ScreenImage().save(QString::fromStdString(ScreenshotFolder() + name + ".png"), "PNG");
}

// The user looks at the simulation sheet where it opened, then cancels it.
class CSheetLooker : public CScriptedModals
{
public:
    using CScriptedModals::CScriptedModals;
    QRect sheet, apply, ok, cancel;
    QSize leastSize;
    bool saved = false;

protected:
    void OnModal(QWidget& modal) override
    {
        auto* simSheet = dynamic_cast<CSimPSht*>(&modal);
        if (!simSheet) return;
        auto global = [](QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
        sheet = simSheet->frameGeometry();
        apply = global(simSheet->ApplyButton());
        ok = global(simSheet->OkButton());
        cancel = global(simSheet->CancelButton());
        leastSize = simSheet->minimumSizeHint();
        saved = SaveScreen("sheet_1024x768_en");
        simSheet->reject();
    }
};

class SmallScreen : public BuildProgramTest
{
protected:
    void SetUp() override
    {
        BuildProgramTest::SetUp();
        if (HasFatalFailure()) return;
        // In English: its module sits beside the programs in the build.
        m_docs.preferences.Lang = 0;
        m_docs.language = 0;
        RegisterFrontEndUnits(m_registry);
        ASSERT_TRUE(m_registry.Conflicts().empty()) << m_registry.Conflicts().front();
    }
};

} // namespace

TEST_F(SmallScreen, TheSimulationSheetFitsTheScreenWithItsButtons)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(screen.size(), QSize(1024, 768)) << "the test's screen was not taken";
    ASSERT_TRUE(theApp.InitInstance());
    CSheetLooker user{QString()};
    ASSERT_TRUE(ClickMenu(*theApp.MainFrame(), ID_FILE_NEW));
    ASSERT_TRUE(user.sheet.isValid()) << "no simulation sheet";
    EXPECT_TRUE(screen.contains(user.sheet)) << user.sheet.x() << "," << user.sheet.y() << " "
                                              << user.sheet.width() << "x" << user.sheet.height();
    for (const QRect& button : {user.apply, user.ok, user.cancel})
        EXPECT_TRUE(screen.contains(button) && user.sheet.contains(button))
            << button.x() << "," << button.y() << " " << button.width() << "x" << button.height();
    // The contents are not squeezed below what they need.
    EXPECT_LE(user.leastSize.width(), user.sheet.width());
    EXPECT_LE(user.leastSize.height(), user.sheet.height());
    EXPECT_TRUE(user.saved);
}

namespace {

// Goes through the sheet as an English-speaking user would look at it: the
// target page's default layer, the name asked when the layer is kept as a
// material, the dialog of a new parameter; each dialog is closed unchanged.
class CEnglishLooker : public CScriptedModals
{
public:
    using CScriptedModals::CScriptedModals;
    std::vector<std::string> shots;
    std::vector<QString> titles;
    std::string material, layer;

protected:
    void OnModal(QWidget& modal) override
    {
        if (auto* sheet = dynamic_cast<CSimPSht*>(&modal)) {
            Step(*sheet);
        } else if (auto* dialog = qobject_cast<QDialog*>(&modal)) {
            titles.push_back(dialog->windowTitle());
            shots.push_back(SaveScreenshot(*dialog, "english_" + dialog->objectName().toStdString()));
            dialog->reject();
        }
    }

private:
    void Step(CSimPSht& sheet)
    {
        switch (m_step++) {
        case 0:
            sheet.SetActivePage(CSimPSht::kTargetPage);
            break;
        case 1: {
            shots.push_back(SaveScreenshot(sheet, "english_default_layer"));
            CGUIProp* title = Item(sheet, CSimPSht::kTargetPage, CSimPPg3::kMaterial);
            CGUIProp* group = Item(sheet, CSimPSht::kTargetPage, CSimPPg3::kLayer);
            if (!title || !group) {
                ADD_FAILURE() << "no default layer on the target page";
                sheet.reject();
                return;
            }
            material = title->GetName();
            layer = group->GetName();
            // The layer kept as a material: its name is asked for.
            auto* page = static_cast<CSimPPg3*>(sheet.GetPage(CSimPSht::kTargetPage));
            page->Grid().SetCurSel(title);
            QTimer::singleShot(0, page, [page] { page->Command(CSimPPg3::kSaveMaterial); });
            break;
        }
        case 2:
            sheet.SetActivePage(CSimPSht::kPageCount - 1);
            ClickAddParameter(sheet, "Add Parameter");
            break;
        default:
            sheet.reject();
            break;
        }
    }
    int m_step = 0;
};

} // namespace

TEST_F(SmallScreen, EnglishTextsOnTheDefaultLayerTheDialogsAndTheMenus)
{
    ASSERT_TRUE(theApp.InitInstance());
    CMainFrame* frame = theApp.MainFrame();
    CEnglishLooker user{QString()};
    ASSERT_TRUE(ClickMenu(*frame, ID_FILE_NEW));
    EXPECT_EQ(user.material, "Material: Silicon");
    EXPECT_EQ(user.layer, "Layer 1");
    ASSERT_EQ(user.titles.size(), 2u);
    EXPECT_EQ(user.titles[0].toStdString(), "Enter the name");
    EXPECT_EQ(user.titles[1].toStdString(), "New Parameters");
    EXPECT_EQ(user.shots.size(), 3u);
    for (const std::string& shot : user.shots) EXPECT_FALSE(shot.empty());

    // Every menu of the menu bar, opened in turn.
    int menus = 0;
    for (QAction* action : frame->menuBar()->actions()) {
        QMenu* menu = action->menu();
        if (!menu) continue;
        menu->popup(frame->mapToGlobal(frame->menuBar()->actionGeometry(action).bottomLeft()));
        QCoreApplication::processEvents();
        const QString text = action->text().remove('&');
        EXPECT_TRUE(SaveScreen("english_menu_" + text.toStdString())) << text.toStdString();
        for (QAction* item : menu->actions())
            EXPECT_FALSE(item->text().contains(QStringLiteral("ó")) || item->text().contains(QStringLiteral("ñ")))
                << text.toStdString() << ": " << item->text().toStdString();
        menu->hide();
        ++menus;
    }
    EXPECT_GE(menus, 5);
}

