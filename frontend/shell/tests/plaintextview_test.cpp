// The text documents' view on its own, offscreen: files and 3-D histograms,
// reloads with and without auto-scroll, the context menu, printing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QScrollBar>
#include <QTextBlock>

#include "commands.h"
#include "encoding.h"
#include "histogrid.h"
#include "lockedmemfile.h"
#include "plaintextview.h"
#include "registration.h"
#include "requests.h"
#include "scratch.h"
#include "screenshot.h"
#include "stringtable.h"
#include "textfile.h"
#include "uiservice.h"

void RegisterTextView(CFrontEndRegistry& registry);

namespace fs = std::filesystem;

namespace {

// The 2×3×4 histogram of the documents' tests and its text table.
std::string HistoFixture(const std::string& name)
{
    return std::string(HISTOGRID_TESTDATA) + "/" + name;
}

void WriteFile(const std::string& path, std::string_view bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Lines(int from, int to)
{
    std::string text;
    for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

class TextViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kyt::ResetStringTable();
        CFrontEndRegistry registry;
        RegisterTextView(registry);
        ASSERT_TRUE(registry.Conflicts().empty());
        m_oldCwd = fs::current_path();
        // The histogram's table lands in the current folder.
        fs::current_path(dir.Path());
    }
    void TearDown() override
    {
        fs::current_path(m_oldCwd);
        kyt::ResetStringTable();
    }
    // A view in a shown window of a fixed size, as the frame shows it.
    std::unique_ptr<CPlainTextView> ShownView(bool autoScroll)
    {
        m_autoScroll = autoScroll;
        auto view = std::make_unique<CPlainTextView>([this] { return m_autoScroll; });
        m_window = std::make_unique<QWidget>();
        view->Widget()->setParent(m_window.get());
        view->Widget()->resize(500, 300);
        m_window->resize(500, 300);
        m_window->show();
        QApplication::processEvents();
        return view;
    }
    // The number of the line at the top of the view.
    static int FirstVisibleLine(CPlainTextEdit& edit) { return edit.cursorForPosition(QPoint(2, 2)).blockNumber(); }

    ScratchFolder dir;
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scoped{ui};
    bool m_autoScroll = true;
    std::unique_ptr<QWidget> m_window;
    fs::path m_oldCwd;
};

} // namespace

TEST_F(TextViewTest, IsTheRegisteredTextViewReadOnlyFixedPitchAndWrapped)
{
    CFrontEndRegistry registry;
    RegisterTextView(registry);
    const ViewMaker* maker = registry.FindViewMaker(DocKind::Text);
    ASSERT_NE(maker, nullptr);
    std::unique_ptr<IDocumentView> view = (*maker)();
    auto* text = dynamic_cast<CPlainTextView*>(view.get());
    ASSERT_NE(text, nullptr);
    CPlainTextEdit* edit = text->Edit();
    EXPECT_TRUE(edit->isReadOnly());
    // What the user sees: every character advances by the same width (the
    // font's own fixed-pitch flag is not to be trusted: a face put in place
    // of a missing one by the system's font matching may say either).
    const QFontMetricsF metrics(edit->font());
    const QString sample = QStringLiteral("iiiii.....WWWWW00000");
    EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(sample.left(5)), metrics.horizontalAdvance(sample.mid(10, 5)))
        << QFontInfo(edit->font()).family().toStdString();
    for (const QChar c : QStringLiteral("|l1mM #%"))
        EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(c), metrics.horizontalAdvance(QLatin1Char('W')))
            << QString(c).toStdString() << " in " << QFontInfo(edit->font()).family().toStdString();
    EXPECT_EQ(edit->font().pointSize(), 10);
    EXPECT_EQ(edit->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(registry.FindViewMaker(DocKind::Graph2D), nullptr);
}

// A running simulator rewrites its progress in place with backspaces and
// carriage returns; the view shows what a terminal would.
TEST_F(TextViewTest, OutputReadsAsATerminalShowsIt)
{
    const struct {
        const char* bytes;
        const char* shown;
    } cases[] = {
        {"abc\bd", "abd"},
        {"Progreso 10%\b\b\b20%\b\b\b30%\n", "Progreso 30%\n"},
        {"Iones 100\rIones 200\rIones 300\n", "Iones 300\n"},
        {"abcdef\rXY", "XYcdef"},                 // the rest of the line stays, as on a terminal
        {"\b\bx", "x"},                          // nothing before the line start to take back
        {"uno\nd\bdos\r\ntres\r\n", "uno\ndos\ntres\n"}, // never across a line end; CR LF ends a line
        {"año\b\bn\u0303o", "an\u0303o"},         // characters, not bytes
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CPlainTextDoc::AsTerminalShows(c.bytes), c.shown) << c.bytes;

    // The view of a run's buffer holds no control character.
    CLockedMemFile buffer;
    const std::string out = "Simulando\n 10%\b\b\b\b 55%\b\b\b\b100%\nFin\r\n";
    buffer.Append(out.data(), out.size());
    CPlainTextView view(nullptr);
    ASSERT_TRUE(view.LoadFromBuffer(buffer));
    EXPECT_EQ(view.Edit()->toPlainText().toStdString(), "Simulando\n100%\nFin\n");
}

TEST_F(TextViewTest, OpensFilesAndShowsHistogramsAsTheirGridTable)
{
    std::string golden;
    ASSERT_TRUE(kyt::ReadFileText(HistoFixture("grid_2x3x4.txt"), golden, nullptr));
    std::string histogram;
    ASSERT_TRUE(kyt::ReadFileText(HistoFixture("grid_2x3x4.bin"), histogram, nullptr));
    const std::string profile = "# Depth Conc\n1.0 2.5e20\n2.0 1.0e20\n";

    struct Case {
        std::string name;
        std::string bytes;
        std::string shown; // UTF-8
    };
    const Case cases[] = {
        {"run/Histo1D.01_01", profile, profile},
        {"run/Ion.01.histo3D.bin", histogram, kyt::Cp1252ToUtf8(golden)},
        // Named like a histogram only by its folders, or only nearly: itself.
        {"run/histo3D/bin", profile, profile},
        {"run/Ion.01.histo3Dx.bin", profile, profile},
        // 8-bit text from older files reads as Windows-1252.
        {"run/notes.txt", "Dise\xF1o\n", "Diseño\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(CHistoGrid::kGridFileName);
        WriteFile(dir / c.name, c.bytes);
        CPlainTextView view(nullptr);
        ASSERT_TRUE(view.LoadFromFile(dir / c.name));
        EXPECT_EQ(view.Edit()->toPlainText().toStdString(), c.shown);
        EXPECT_EQ(view.Document().PathName(), dir / c.name);
        // Only a histogram leaves its table in the current folder.
        std::string table;
        EXPECT_EQ(kyt::ReadFileText(std::string(CHistoGrid::kGridFileName), table, nullptr),
                  c.name.ends_with("histo3D.bin"));
        if (c.name.ends_with("histo3D.bin")) {
            EXPECT_EQ(table, golden);
        }
    }
    EXPECT_TRUE(ui.Messages().empty());
}

TEST_F(TextViewTest, RefusesBadHistogramsAndMissingFilesWithAMessageKeepingTheText)
{
    std::string histogram;
    ASSERT_TRUE(kyt::ReadFileText(HistoFixture("grid_2x3x4.bin"), histogram, nullptr));
    WriteFile(dir / "ok.txt", "kept\n");
    WriteFile(dir / "Ion.02.histo3D.bin", histogram.substr(0, histogram.size() - 1));
    CPlainTextView view(nullptr);
    ASSERT_TRUE(view.LoadFromFile(dir / "ok.txt"));

    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {dir / "Ion.02.histo3D.bin", "Error abriendo archivo " + (dir / "Ion.02.histo3D.bin")},
        {dir / "Ion.03.histo3D.bin", "Error abriendo archivo " + (dir / "Ion.03.histo3D.bin")},
        {dir / "gone.dat", "Ha ocurrido un error al acceder al fichero " + (dir / "gone.dat") +
                               ". No such file or directory"},
    };
    for (const Case& c : cases) {
        ui.Clear();
        EXPECT_FALSE(view.LoadFromFile(c.path)) << c.path;
        ASSERT_EQ(ui.Messages().size(), 1u) << c.path;
        EXPECT_EQ(ui.Messages()[0].text, c.message);
        EXPECT_EQ(ui.Messages()[0].icon, kyt::MsgIcon::Error);
        EXPECT_EQ(view.Edit()->toPlainText(), "kept\n");
        EXPECT_EQ(view.Document().PathName(), dir / "ok.txt");
    }
    EXPECT_FALSE(fs::exists(CHistoGrid::kGridFileName));
}

TEST_F(TextViewTest, AutoScrollShowsTheLastLineOrKeepsTheFirstVisibleLine)
{
    CLockedMemFile buffer;
    const auto append = [&](const std::string& text) { buffer.Append(text.data(), text.size()); };

    // On: every reload of the growing output ends with its last line in sight.
    {
        append(Lines(1, 300));
        auto view = ShownView(true);
        ASSERT_TRUE(view->LoadFromBuffer(buffer));
        QScrollBar* bar = view->Edit()->verticalScrollBar();
        EXPECT_GT(bar->maximum(), 0);
        EXPECT_EQ(bar->value(), bar->maximum());
        append(Lines(301, 600));
        ASSERT_TRUE(view->LoadFromBuffer(buffer));
        EXPECT_EQ(bar->value(), bar->maximum());
        const QRect last = view->Edit()->cursorRect(QTextCursor(view->Edit()->document()->lastBlock()));
        EXPECT_TRUE(view->Edit()->viewport()->rect().intersects(last));
        EXPECT_FALSE(SaveScreenshot(*m_window, "text_view_output_autoscroll").empty());
    }
    // Off: the line the user scrolled to stays at the top.
    {
        buffer.Clear();
        append(Lines(0, 299));
        auto view = ShownView(false);
        ASSERT_TRUE(view->LoadFromBuffer(buffer));
        CPlainTextEdit& edit = *view->Edit();
        EXPECT_EQ(FirstVisibleLine(edit), 0);
        edit.verticalScrollBar()->setValue(120);
        QApplication::processEvents();
        const int top = FirstVisibleLine(edit);
        EXPECT_EQ(top, 120);
        append(Lines(300, 600));
        ASSERT_TRUE(view->LoadFromBuffer(buffer));
        QApplication::processEvents();
        EXPECT_EQ(FirstVisibleLine(edit), top);
    }
}

TEST_F(TextViewTest, ContextMenuKeepsCutAndPasteOffAndMovesTheCaretOnlyForShortSelections)
{
    auto view = ShownView(false);
    CLockedMemFile buffer;
    const std::string text = "first line of text\nsecond line of text\nthird line of text\n";
    buffer.Append(text.data(), text.size());
    ASSERT_TRUE(view->LoadFromBuffer(buffer));
    CPlainTextEdit& edit = *view->Edit();

    struct Shown {
        std::vector<std::string> texts;
        std::vector<bool> enabled;
    } shown;
    edit.showMenu = [&](QMenu& menu, const QPoint&) {
        shown = {};
        for (QAction* action : menu.actions()) {
            shown.texts.push_back(action->text().toStdString());
            shown.enabled.push_back(action->isEnabled());
        }
    };
    // A click point inside the third line.
    const QRect third = edit.cursorRect(QTextCursor(edit.document()->findBlockByNumber(2)));
    const QPoint click = third.center() + QPoint(30, 0);
    const int clickedAt = edit.cursorForPosition(click).position();
    ASSERT_GT(clickedAt, edit.document()->findBlockByNumber(2).position());

    struct Case {
        int selectStart, selectEnd; // selection before the right click
        bool caretMoves;
    };
    const Case cases[] = {{3, 3, true}, {3, 4, true}, {3, 8, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "selection " << c.selectStart << "-" << c.selectEnd);
        QTextCursor cursor(edit.document());
        cursor.setPosition(c.selectStart);
        cursor.setPosition(c.selectEnd, QTextCursor::KeepAnchor);
        edit.setTextCursor(cursor);
        QContextMenuEvent event(QContextMenuEvent::Mouse, click, edit.viewport()->mapToGlobal(click));
        QApplication::sendEvent(edit.viewport(), &event);
        ASSERT_EQ(shown.texts, (std::vector<std::string>{"Cor&tar", "&Copiar", "&Pegar"}));
        const QTextCursor after = edit.textCursor();
        if (c.caretMoves) {
            EXPECT_FALSE(after.hasSelection());
            EXPECT_EQ(after.position(), clickedAt);
        } else {
            EXPECT_EQ(after.selectionStart(), c.selectStart);
            EXPECT_EQ(after.selectionEnd(), c.selectEnd);
        }
        // Cut and Paste never; Copy with a selection.
        EXPECT_EQ(shown.enabled, (std::vector<bool>{false, !c.caretMoves, false}));
        EXPECT_FALSE(view->QueryViewCommand(ID_EDIT_CUT));
        EXPECT_FALSE(view->QueryViewCommand(ID_EDIT_PASTE));
        EXPECT_EQ(view->QueryViewCommand(ID_EDIT_COPY), !c.caretMoves);
    }
    // Copy, from the menu and from the frame's command, puts the selection on the clipboard.
    QApplication::clipboard()->clear();
    edit.showMenu = [&](QMenu& menu, const QPoint&) { menu.actions()[1]->trigger(); };
    QContextMenuEvent copyClick(QContextMenuEvent::Mouse, click, edit.viewport()->mapToGlobal(click));
    QApplication::sendEvent(edit.viewport(), &copyClick);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "st li");
    QApplication::clipboard()->clear();
    view->OnViewCommand(ID_EDIT_COPY);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "st li");
    edit.showMenu = [&](QMenu& menu, const QPoint&) {
        shown = {};
        for (QAction* action : menu.actions()) shown.texts.push_back(action->text().toStdString());
    };

    // The English menu texts follow the interface language.
    kyt::SetInterfaceLanguage(kyt::Language::English);
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(1, 1), edit.viewport()->mapToGlobal(QPoint(1, 1)));
    QApplication::sendEvent(edit.viewport(), &key);
    EXPECT_EQ(shown.texts, (std::vector<std::string>{"Cu&t", "&Copy", "&Paste"}));
    view->OnViewCommand(ID_EDIT_SELECT_ALL);
    EXPECT_EQ(edit.textCursor().selectedText().size(), edit.document()->characterCount() - 1);
}

TEST_F(TextViewTest, PrintsEveryPageToAPdfThroughTheScriptedPrintAnswer)
{
    // The scripted answer prints each page the request asks for into the PDF it names.
    std::vector<std::string> asked;
    int pagesPrinted = 0;
    ui.SetModalHandler([&](kyt::IModalDialog& dialog) {
        auto* request = dynamic_cast<CPrintRequest*>(&dialog);
        if (!request) return kyt::MsgResult::Cancel;
        asked.push_back(request->title + (request->preview ? " preview" : " print"));
        if (request->pdfFile.empty()) return kyt::MsgResult::Cancel;
        QPdfWriter writer(QString::fromStdString(request->pdfFile));
        QPainter painter(&writer);
        const QRectF page(QPointF(0, 0), writer.pageLayout().paintRectPixels(writer.resolution()).size());
        for (int i = 0; i < std::max(1, request->pageCount); ++i) {
            if (i > 0) writer.newPage();
            if (!request->render(painter, page, i)) return kyt::MsgResult::Cancel;
            ++pagesPrinted;
        }
        return kyt::MsgResult::Ok;
    });

    WriteFile(dir / "Histo1D.01_01", Lines(1, 150));
    CPlainTextView view(nullptr);
    ASSERT_TRUE(view.LoadFromFile(dir / "Histo1D.01_01"));
    const std::string pdf = dir / "out.pdf";
    ASSERT_TRUE(view.Print(false, pdf));
    std::string bytes;
    ASSERT_TRUE(kyt::ReadFileText(pdf, bytes, nullptr));
    EXPECT_TRUE(bytes.starts_with("%PDF")) << bytes.substr(0, 8);
    // 150 lines of 10 pt on an A4 page with half-inch margins take three pages.
    EXPECT_EQ(pagesPrinted, 3);

    // The frame's print and preview commands send the request too.
    EXPECT_TRUE(view.QueryViewCommand(ID_FILE_PRINT));
    EXPECT_TRUE(view.QueryViewCommand(ID_FILE_PRINT_PREVIEW));
    view.OnViewCommand(ID_FILE_PRINT_PREVIEW);
    view.OnViewCommand(ID_FILE_PRINT);
    EXPECT_EQ(asked, (std::vector<std::string>{"Histo1D.01_01 print", "Histo1D.01_01 preview", "Histo1D.01_01 print"}));
}
