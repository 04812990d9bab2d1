// The program on a 1024 x 768 screen, in English: the windows a user opens
// fit the screen, with every button in reach.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <QApplication>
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
#include "simpsht.h"

namespace {

// Before the test program makes its application: one screen of 1024 x 768
// pixels (the offscreen platform's screen is otherwise 800 x 600).
[[maybe_unused]] const bool kSmallScreen = [] {
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + SMALL_SCREEN_CONFIG);
    return true;
}();

// What the screen shows: every visible top-level window at its place, the
// active modal one last.
QPixmap ScreenImage()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    QPixmap image(screen->geometry().size());
    image.fill(Qt::darkGray);
    QPainter painter(&image);
    QWidget* modal = QApplication::activeModalWidget();
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window != modal) painter.drawPixmap(window->geometry().topLeft(), window->grab());
    if (modal) painter.drawPixmap(modal->geometry().topLeft(), modal->grab());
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

class SmallScreen : public ProgramTest
{
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (HasFatalFailure()) return;
        // The English language module sits beside the programs in the build.
        const char* binary = std::getenv("KYT_BINARY_DIR");
        ASSERT_NE(binary, nullptr);
        kyt::SetProgramFolder(std::string(binary) + "/");
        m_docs.preferences.Lang = 0;
        m_docs.language = 0;
        m_docs.preferences.MultipleSimTree = false;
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
