#include "explorer.h"
#include "extentlistbox.h"
#include "pagestabctrl.h"
#include "screenshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

TEST(CExtentListBox, ExtentFollowsTheWidestEntry)
{
    CExtentListBox box;
    EXPECT_EQ(box.GetHorizontalExtent(), 0);
    box.AddString("short");
    const int shortExtent = box.GetHorizontalExtent();
    EXPECT_GT(shortExtent, 0);
    box.AddString("a considerably longer entry naming /home/user/kyt/bin/tracksim");
    const int widest = box.GetHorizontalExtent();
    EXPECT_GT(widest, shortExtent);
    EXPECT_EQ(box.InsertString(0, "medium length entry"), 0);
    const int medium = [] {
        CExtentListBox alone;
        alone.AddString("medium length entry");
        return alone.GetHorizontalExtent();
    }();
    EXPECT_EQ(box.GetHorizontalExtent(), widest) << "a narrower entry leaves the extent";

    // Deleting the widest entry shrinks the range to the next widest.
    EXPECT_EQ(box.DeleteString(2), 2);
    EXPECT_EQ(box.GetHorizontalExtent(), medium);
    EXPECT_EQ(box.DeleteString(7), -1) << "no such entry";
    EXPECT_EQ(box.InsertString(9, "x"), -1);
    EXPECT_EQ(box.GetText(0), "medium length entry");

    box.DeleteString(0);
    EXPECT_EQ(box.GetHorizontalExtent(), shortExtent);
    box.DeleteString(0);
    EXPECT_EQ(box.GetHorizontalExtent(), 0) << "empty list";
    box.AddString("again");
    box.ResetContent();
    EXPECT_EQ(box.GetHorizontalExtent(), 0);
    EXPECT_EQ(box.GetCount(), 0);
}

TEST(CExtentCheckListBox, AddsTheCheckBoxAndKeepsStateWhenATextChanges)
{
    CExtentListBox plain;
    CExtentCheckListBox checks;
    plain.AddString("entry");
    checks.AddString("entry");
    EXPECT_EQ(checks.GetHorizontalExtent(), plain.GetHorizontalExtent() + checks.CheckBoxWidth() + 1);

    checks.setSelectionMode(QAbstractItemView::ExtendedSelection);
    checks.AddString("second");
    checks.SetCheck(0, true);
    checks.SetItemData(0, 42);
    checks.item(0)->setSelected(true);
    checks.SetItemText(0, "a much longer text for the first entry");
    EXPECT_EQ(checks.GetText(0), "a much longer text for the first entry");
    EXPECT_TRUE(checks.GetCheck(0));
    EXPECT_FALSE(checks.GetCheck(1));
    EXPECT_EQ(checks.GetItemData(0), 42u);
    EXPECT_TRUE(checks.item(0)->isSelected());
    EXPECT_FALSE(checks.item(1)->isSelected());
    EXPECT_GT(checks.GetHorizontalExtent(), plain.GetHorizontalExtent() + checks.CheckBoxWidth() + 1);
    checks.SetItemText(5, "nothing"); // no such entry: nothing happens
    EXPECT_EQ(checks.GetCount(), 2);
}

TEST(CPagesTabCtrl, OwnsThreePagesAndShowsTheChosenOne)
{
    int made = 0;
    CPagesTabCtrl tabs(nullptr, [&made](int index, QWidget* parent) {
        ++made;
        auto* page = new QWidget(parent);
        page->setObjectName(QString("page%1").arg(index));
        page->setFocusPolicy(Qt::StrongFocus);
        return page;
    });
    tabs.CreatePages();
    tabs.CreatePages();
    EXPECT_EQ(made, 3) << "pages are made once";
    ASSERT_EQ(tabs.count(), 3);
    EXPECT_EQ(tabs.ShownPage(), 0);
    EXPECT_EQ(tabs.Page(2)->objectName(), "page2");
    EXPECT_EQ(tabs.Page(3), nullptr);
    tabs.show();
    tabs.setCurrentIndex(1);
    EXPECT_EQ(tabs.currentWidget(), tabs.Page(1));
    EXPECT_TRUE(tabs.Page(1)->isVisible());
    EXPECT_FALSE(tabs.Page(0)->isVisible());
}

TEST(CExplorer, ReadsXyzAndRefusesDamage)
{
    std::vector<CExplorer::Atom> atoms;
    ASSERT_TRUE(CExplorer::ParseXyz("2\n\nSi  0.00000 0.00000 0.00000\nGe 1.35775 1.35775 1.35775\n", atoms));
    ASSERT_EQ(atoms.size(), 2u);
    EXPECT_EQ(atoms[1].symbol, "Ge");
    EXPECT_DOUBLE_EQ(atoms[1].z, 1.35775);
    ASSERT_TRUE(CExplorer::ParseXyz("0\n\n", atoms)) << "a layer without basis atoms";
    EXPECT_TRUE(atoms.empty());
    atoms.push_back({"X", 0, 0, 0});
    for (const char* bad : {"", "3\n\nSi 0 0 0\n", "1\n\nSi 0,5 0 0\n", "-1\n\n", "999999999\n\n", "x\n"})
        EXPECT_FALSE(CExplorer::ParseXyz(bad, atoms)) << bad;
    EXPECT_EQ(atoms.size(), 1u) << "a failed parse leaves the atoms as they were";
}

TEST(CExplorer, ShowsTheCrystalBesideThePreviewPage)
{
    const fs::path data = fs::temp_directory_path() / ("kyt_explorer_" + std::to_string(::getpid())) / "data";
    fs::create_directories(data);
    // Diamond silicon, one conventional cell: the fcc sites and the same
    // shifted by a/4 (1.35775 Å for a = 5.431 Å).
    const double a = 5.431, q = a / 4;
    const double fcc[4][3] = {{0, 0, 0}, {0, a / 2, a / 2}, {a / 2, 0, a / 2}, {a / 2, a / 2, 0}};
    {
        std::ofstream out(data / "cristal.xyz");
        out << "8\n\n";
        for (const auto& p : fcc)
            out << "Si " << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
        for (const auto& p : fcc)
            out << "Si " << p[0] + q << ' ' << p[1] + q << ' ' << p[2] + q << '\n';
    }
    CExplorer view;
    view.SetWidth(320);
    view.SetHeight(240);
    EXPECT_EQ(view.GetWidth(), 320);
    EXPECT_EQ(view.GetHeight(), 240);
    EXPECT_TRUE(view.Navigate((data / "index.html").string()));
    EXPECT_EQ(view.Atoms().size(), 8u);
    const std::string png = SaveScreenshot(view, "crystal_preview");
    EXPECT_FALSE(png.empty());

    EXPECT_FALSE(view.Navigate((data / "missing" / "index.html").string()));
    EXPECT_TRUE(view.Atoms().empty());
    fs::remove_all(data.parent_path());
}

} // namespace
