// Text documents in the real program: start-up with every registered part
// and the Qt UI service, a short run of the real simulator, its standard
// output shown as it grows, its 3-D histogram opened as text and printed to a
// PDF through the program's print answer, and a deleted histogram refused
// with the program still alive. Screenshots along the way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include <QApplication>
#include <QMessageBox>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>

#include "folders.h"
#include "frameservices.h"
#include "guiapp.h"
#include "histogrid.h"
#include "lockedmemfile.h"
#include "mainframe.h"
#include "programtest.h"
#include "plaintextview.h"
#include "registration.h"
#include "results.h"
#include "screenshot.h"
#include "simulation.h"
#include "stringtable.h"
#include "textfile.h"

namespace fs = std::filesystem;

namespace {

// Closes message boxes as a user would, keeping their texts.
class MessageBoxCloser
{
public:
    MessageBoxCloser()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxes.push_back(box->text().toStdString());
                box->reject();
            }
        });
        m_timer.start(10);
    }
    std::vector<std::string> boxes;

private:
    QTimer m_timer;
};

// Runs the simulator on the bundled example, cut to a few ions, in folder;
// returns what it printed.
std::string RunExample(const fs::path& folder)
{
    fs::create_directories(folder / "Tables");
    for (const auto& entry : fs::directory_iterator(TABLES_DIR))
        if (entry.path().extension() == ".den") fs::copy_file(entry.path(), folder / "Tables" / entry.path().filename());
    std::string input;
    if (!kyt::ReadFileText(EXAMPLE_INPUT, input, nullptr)) return {};
    input = std::regex_replace(input, std::regex("NumberOfImplants\\s+\\d+"), "NumberOfImplants\t100");
    std::ofstream(folder / "example.in") << input;
    const std::string command =
        "cd '" + folder.string() + "' && '" TRACKSIM_PATH "' example.in > stdout.txt 2> stderr.txt";
    if (std::system(command.c_str()) != 0) return {};
    std::string out;
    (void)kyt::ReadFileText((folder / "stdout.txt").string(), out, nullptr);
    return out;
}

CPlainTextView* TextViewOf(CMainFrame& frame, size_t index)
{
    if (frame.OpenDocuments().size() <= index) return nullptr;
    return dynamic_cast<CPlainTextView*>(frame.OpenDocuments()[index]->view.get());
}

} // namespace

using TextDocumentsInTheProgram = ProgramTest;

TEST_F(TextDocumentsInTheProgram, RunOutputHistogramAsTextPrintAndAMissingHistogram)
{
    fs::create_directories(m_dir / "work/sims/example");
    m_docs.preferences.AutoScrollText = true;
    RegisterFrontEndUnits(m_registry);

    const fs::path base = m_dir / "work/sims/example";
    const std::string output = RunExample(base);
    ASSERT_FALSE(output.empty()) << "the simulator did not run";
    ASSERT_TRUE(fs::exists(base / "Dexample.in/Ion.01.histo3D.bin"));
    {
        ASSERT_TRUE(theApp.InitInstance());
        CMainFrame* frame = theApp.MainFrame();
        frame->resize(1200, 800);
        auto owned = std::make_unique<CSimulation>(1, 1, 1, false);
        CSimulation* sim = owned.get();
        sim->m_Name = "example";
        ASSERT_TRUE(m_docs.simulations.Add(owned, true));
        MessageBoxCloser user;

        // Standard output: opened while the run has printed half of it, then
        // refreshed with the rest; the view follows the end.
        CLockedMemFile* out = theApp.RunControl()->OutputBuffer(*sim, 1);
        ASSERT_NE(out, nullptr);
        const size_t half = output.find('\n', output.size() / 2) + 1;
        out->Append(output.data(), half);
        theApp.Messages().Send(CAppMessage(WM_OUTPUT_OPEN, sim, 1));
        CPlainTextView* stdoutView = TextViewOf(*frame, 0);
        ASSERT_NE(stdoutView, nullptr) << "the text window is not the registered text view";
        out->Append(output.data() + half, output.size() - half);
        theApp.Messages().Send(CAppMessage(WM_OUTPUT_ARRIVED, sim, 1));
        EXPECT_EQ(stdoutView->Edit()->toPlainText().toStdString(), output);
        QApplication::processEvents();
        const QScrollBar* bar = stdoutView->Edit()->verticalScrollBar();
        EXPECT_EQ(bar->value(), bar->maximum());
        EXPECT_FALSE(SaveScreenshot(*frame, "program_text_standard_output").empty());

        // The histogram result opens as its grid table; without auto-scroll
        // it shows its first lines.
        m_docs.preferences.AutoScrollText = false;
        sim->m_Results->m_Folder = (base / "Dexample.in").string() + "/";
        sim->m_Results->Add("Ion.01.histo3D.bin");
        CAppMessage open(WM_RESULT_OPEN, sim);
        open.result = sim->m_Results->Find("Ion.01.histo3D.bin");
        theApp.Messages().Send(open);
        CPlainTextView* gridView = TextViewOf(*frame, 1);
        ASSERT_NE(gridView, nullptr);
        const std::string grid = gridView->Edit()->toPlainText().toStdString();
        EXPECT_TRUE(grid.starts_with("# Datos 3D\n# nº X: 50\n# nº Y: 50\n# nº Z: 50\n# Minimo X: 0.000000e+00\n"))
            << grid.substr(0, 200);
        EXPECT_NE(grid.find("# Plano XY: Z = 50\n"), std::string::npos);
        EXPECT_EQ(std::count(grid.begin(), grid.end(), '\n'), 10 + 50 * 52);
        EXPECT_TRUE(fs::exists(m_dir / "work" / std::string(CHistoGrid::kGridFileName)));
        EXPECT_EQ(gridView->Edit()->verticalScrollBar()->value(), 0);
        EXPECT_FALSE(SaveScreenshot(*frame, "program_text_histogram").empty());
        // The middle layer, where the implanted ions are.
        QTextCursor middle = gridView->Edit()->document()->find("# Plano XY: Z = 25");
        ASSERT_FALSE(middle.isNull());
        gridView->Edit()->verticalScrollBar()->setValue(gridView->Edit()->verticalScrollBar()->maximum());
        gridView->Edit()->setTextCursor(middle);
        gridView->Edit()->ensureCursorVisible();
        EXPECT_FALSE(SaveScreenshot(*frame, "program_text_histogram_layer25").empty());

        // Printed through the program's own print answer into a PDF.
        const std::string pdf = (m_dir / "grid.pdf").string();
        EXPECT_TRUE(gridView->Print(false, pdf));
        std::string bytes;
        ASSERT_TRUE(kyt::ReadFileText(pdf, bytes, nullptr));
        EXPECT_TRUE(bytes.starts_with("%PDF"));
        EXPECT_GT(bytes.size(), 10000u);

        // A histogram deleted behind the program's back: message 641, no
        // window, and the program goes on.
        fs::copy_file(base / "Dexample.in/Ion.01.histo3D.bin", base / "Dexample.in/Ion.02.histo3D.bin");
        sim->m_Results->Add("Ion.02.histo3D.bin");
        fs::remove(base / "Dexample.in/Ion.02.histo3D.bin");
        CAppMessage missing(WM_RESULT_OPEN, sim);
        missing.result = sim->m_Results->Find("Ion.02.histo3D.bin");
        theApp.Messages().Send(missing);
        EXPECT_EQ(frame->OpenDocuments().size(), 2u);
        ASSERT_EQ(user.boxes.size(), 1u);
        EXPECT_EQ(user.boxes[0], "Error abriendo archivo " + (base / "Dexample.in/Ion.02.histo3D.bin").string());
        EXPECT_EQ(sim->m_Results->Find("Ion.02.histo3D.bin"), nullptr);
    }
}
