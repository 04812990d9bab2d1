/*
 * Tests the Qt UI service: converting filter strings into Qt name filters, message boxes answered
 * by a timer that watches for the active modal box, a box asked for from a worker thread and shown
 * on the interface thread, and DoModal on Qt and non-Qt dialogs. The answering timer must be armed
 * before the blocking call, because only the box's own modal loop runs it.
 */
#include "qtuiservice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>

namespace {

TEST(CQtUIService, FiltersBecomeQtFiltersWithUpperCaseExtensions)
{
    // Filters come as description|patterns pairs ended by "||". Each pattern gains an upper-case
    // twin, ";" between patterns becomes a space, and pairs are joined by ";;". "*.*" and "*" get
    // no twin. A bare description gets the patterns appended in parentheses. An empty input gives
    // an empty output.
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        // The program's descriptions in the interface's language (Spanish here).
        {"Simulations (*.sim)|*.sim|All Files (*.*)|*.*||",
         "Simulaciones (*.sim *.SIM);;Todos los archivos (*.*)"},
        {"Ejecutable (*.exe)|*.exe|All Files (*.*)|*.*||",
         "Ejecutable (*.exe *.EXE);;Todos los archivos (*.*)"},
        {"All Files (*)|*||", "Todos los archivos (*)"},
        {"Data|*.dat;*.txt||", "Data (*.dat *.DAT *.txt *.TXT)"},
        {"Script (*.*)|*.*|All Files (*.*)|*.*||", "Script (*.*);;Todos los archivos (*.*)"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CQtUIService::QtFilter(c.in), c.out) << c.in;
}

// Answers the next message box that opens: checks it, then presses `button`.
void AnswerNextBox(QMessageBox::StandardButton button, QString* seenText, QString* seenTitle,
                   QMessageBox::Icon* seenIcon)
{
    // Allocated on the heap so it outlives this function. It polls every 5 ms and skips ticks
    // until a message box is active, then stops and deletes itself after answering once.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        *seenText = box->text();
        *seenTitle = box->windowTitle();
        *seenIcon = box->icon();
        // The click closes the box, and MessageBox returns the result for this button.
        box->button(button)->click();
        timer->stop();
        timer->deleteLater();
    });
    timer->start();
}

TEST(CQtUIService, MessageBoxShowsTextIconAndReportsTheButton)
{
    CQtUIService service;
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;

    AnswerNextBox(QMessageBox::No, &text, &title, &icon);
    EXPECT_EQ(
        service.MessageBox("¿Realmente desea salir?", "", kyt::MsgIcon::Question, kyt::MsgButtons::YesNo),
        kyt::MsgResult::No);
    EXPECT_EQ(text, "¿Realmente desea salir?");
    // An empty caption shows the application's name as the title.
    EXPECT_EQ(title, "Vorniq GUI") << "an empty caption is the application's name";
    EXPECT_EQ(icon, QMessageBox::Question);

    AnswerNextBox(QMessageBox::Ok, &text, &title, &icon);
    EXPECT_EQ(service.MessageBox("x", "Propiedades", kyt::MsgIcon::Error, kyt::MsgButtons::Ok),
              kyt::MsgResult::Ok);
    EXPECT_EQ(title, "Propiedades");
    EXPECT_EQ(icon, QMessageBox::Critical);
}

TEST(CQtUIService, AWorkerWaitsForTheAnswerShownOnTheInterfaceThread)
{
    CQtUIService service;
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    AnswerNextBox(QMessageBox::Yes, &text, &title, &icon);

    // The worker blocks in MessageBox while the box is shown from this thread's event loop. The
    // worker posts a queued quit when it returns. The 10-second single shot exits with 1, so a
    // hang fails the test instead of blocking it.
    QEventLoop loop;
    // Atomic because the worker writes it while the main thread reads it, and the read comes only
    // after join.
    std::atomic<int> answer{0};
    std::thread worker([&] {
        answer = static_cast<int>(
            service.MessageBox("host key?", "SSH", kyt::MsgIcon::Warning, kyt::MsgButtons::YesNoCancel));
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    QTimer::singleShot(10000, &loop, [&loop] { loop.exit(1); });
    EXPECT_EQ(loop.exec(), 0) << "timed out";
    worker.join();
    EXPECT_EQ(answer, static_cast<int>(kyt::MsgResult::Yes));
    EXPECT_EQ(text, "host key?");
}

// Is both a QDialog and a CQtModalDialog, and returns itself from Dialog(), so DoModal has a Qt
// dialog to run.
class TestDialog : public QDialog, public CQtModalDialog
{
public:
    std::string_view DialogName() const override { return "TestDialog"; }
    QDialog& Dialog() override { return *this; }
};

// Has no Qt dialog behind it, so DoModal shows nothing and returns Cancel.
class PlainDialog : public kyt::IModalDialog
{
public:
    std::string_view DialogName() const override { return "Plain"; }
};

TEST(CQtUIService, DoModalRunsQtDialogs)
{
    CQtUIService service;
    TestDialog accepted;
    // A zero-delay shot fires once the dialog's modal loop is running. Accept maps to Ok and
    // reject maps to Cancel.
    QTimer::singleShot(0, &accepted, [&accepted] { accepted.accept(); });
    EXPECT_EQ(service.DoModal(accepted), kyt::MsgResult::Ok);
    TestDialog rejected;
    QTimer::singleShot(0, &rejected, [&rejected] { rejected.reject(); });
    EXPECT_EQ(service.DoModal(rejected), kyt::MsgResult::Cancel);
    PlainDialog plain;
    EXPECT_EQ(service.DoModal(plain), kyt::MsgResult::Cancel) << "nothing to show";
}

} // namespace
