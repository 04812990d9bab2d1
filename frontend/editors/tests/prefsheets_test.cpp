// The preference sheets and the option tree, driven through their controls.
#include "prefsheets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionViewItem>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>

#include "appdocuments.h"
#include "appmessages.h"
#include "folders.h"
#include "screenshot.h"
#include "scratch.h"
#include "stringtable.h"
#include "treeoptions.h"
#include "uiservice.h"
#include "version.h"

namespace {

// The English module as the program gets it: the main module and every
// part's fragment in one file.
std::string EnglishModule(const std::string& folder)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::path(SOURCE_DIR).parent_path().parent_path();
    std::string text;
    auto append = [&](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        text += "\n";
    };
    append(root / "platform" / "lang" / "en_EN.txt");
    for (const auto& part : fs::directory_iterator(root / "frontend"))
        if (fs::is_directory(part.path() / "lang"))
            for (const auto& file : fs::directory_iterator(part.path() / "lang"))
                if (file.path().filename().string().rfind("en_EN.", 0) == 0) append(file.path());
    const std::string path = folder + "en_EN.txt";
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

class PrefsSheetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kyt::ResetStringTable();
        ASSERT_TRUE(kyt::AddBuiltInStrings(PrefsSheetStrings()));
        kyt::ResetFolders();
        ASSERT_TRUE(kyt::InitWorkingFolder(work.Path()));
        for (const char* name : {"alpha", "beta"}) {
            auto record = std::make_unique<CVersion>();
            record->m_Name = name;
            record->m_Number = "1";
            record->m_Architecture = "x86_64";
            record->m_Executable = std::string("/opt/") + name;
            record->m_Script = "env.sh";
            ASSERT_TRUE(versions.Add(record, true));
        }
    }
    void TearDown() override { kyt::ResetFolders(); }

    std::vector<std::string> Names() const
    {
        std::vector<std::string> out;
        for (const auto& v : versions) out.push_back(v->m_Name);
        return out;
    }
    std::vector<std::int64_t> Resets() const
    {
        std::vector<std::int64_t> out;
        for (const auto& r : bus.Records())
            if (r.message.id == WM_WORKSPACE_RESET) out.push_back(r.message.value);
        return out;
    }

    ScratchFolder work;
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scopedUi{ui};
    CRecordingMessageBus bus;
    CFramePreferences prefs;
    CVersionList versions;
};

TEST_F(PrefsSheetTest, AdvancedPageBoundsTypedNumbers)
{
    struct Case {
        const char* refresh;
        int refreshStored;
        const char* lines;
        int linesStored;
    };
    const Case cases[] = {{"50000", 30000, "50", 20}, {"-5", 30000, "-5", 3},   {"200", 1000, "2", 3},
                          {"7000", 7000, "9", 9},     {"", 1000, "", 3},        {"30000", 30000, "20", 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refresh);
        CPrefsPPg3 page(prefs, &bus);
        page.tree->SetEditText(page.refresh, c.refresh);
        page.tree->SetEditText(page.previewLines, c.lines);
        page.OnApply();
        EXPECT_EQ(prefs.StdRefreshTimeOut, c.refreshStored);
        EXPECT_EQ(page.tree->GetEditText(page.refresh).toInt(), c.refreshStored);
        EXPECT_EQ(prefs.LinesGrpPreview, c.linesStored);
        EXPECT_EQ(page.tree->GetEditText(page.previewLines).toInt(), c.linesStored);
    }
}

TEST_F(PrefsSheetTest, AdvancedPageStoresTreeValuesAndPostsLookAndScroll)
{
    prefs.AppLook = 2;
    CPrefsPPg3 page(prefs, &bus);
    // Building the tree chose the current look: one notification, page modified.
    EXPECT_EQ(page.Notifications(), 1);
    EXPECT_TRUE(page.Modified());
    page.tree->SetRadioButton(page.lookGroup->child(0));
    page.tree->SetCheckBox(page.scrollGraph, true);
    page.tree->SetCheckBox(page.flags[1], false);
    page.tree->SetEditText(page.autoSave, "25");
    page.OnApply();
    EXPECT_EQ(prefs.AppLook, 0);
    EXPECT_TRUE(prefs.ScrollGraphView);
    EXPECT_FALSE(prefs.AutocolorView);
    EXPECT_TRUE(prefs.AutocolorProp);
    EXPECT_EQ(prefs.StdAutoSave, 25);
    EXPECT_FALSE(page.Modified());
    const auto ids = bus.Ids();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), WM_SCROLLGRAPH_CHANGED), 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), WM_LOOK_CHANGED), 1);
}

TEST(OptionTree, OneNotificationPerUserChange)
{
    CTreeOptionsCtrlEx tree;
    std::vector<std::pair<QTreeWidgetItem*, int>> seen;
    tree.SetChangeHandler([&](QTreeWidgetItem* item, int code) { seen.emplace_back(item, code); });
    QTreeWidgetItem* parent = tree.AddCheckBox("parent", nullptr, false);
    QTreeWidgetItem* child = tree.AddCheckBox("child", parent, false);
    QTreeWidgetItem* grandchild = tree.AddCheckBox("grandchild", child, false);
    QTreeWidgetItem* group = tree.AddRadioGroup("group");
    tree.AddRadioButton("a", group, false);
    QTreeWidgetItem* b = tree.AddRadioButton("b", group, false);
    QTreeWidgetItem* number = tree.AddEditBox("number", nullptr, "12");
    EXPECT_TRUE(seen.empty());

    // A user's click toggles the box and its dependants, reported once after.
    bool dependantsSetWhenTold = false;
    tree.SetChangeHandler([&](QTreeWidgetItem* item, int code) {
        seen.emplace_back(item, code);
        dependantsSetWhenTold = tree.GetCheckBox(grandchild);
    });
    parent->setCheckState(0, Qt::Checked);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(parent, 0));
    EXPECT_TRUE(dependantsSetWhenTold);
    EXPECT_TRUE(tree.GetCheckBox(child));

    // A radio choice: one report, one chosen.
    seen.clear();
    b->setCheckState(0, Qt::Checked);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(tree.GetRadioButton(group), 1);
    tree.SetRadioButton(group, 0); // by index: no report
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(tree.GetRadioButton(group), 0);

    // The numeric editor: opening it reports nothing, a typed digit once,
    // letters are refused.
    seen.clear();
    tree.show();
    tree.BeginEdit(number);
    auto* edit = tree.findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(seen.empty());
    edit->end(false);
    edit->insert("7");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(number, CTreeOptionsCtrlEx::kEditChange));
    edit->insert("x");
    EXPECT_EQ(edit->text().toStdString(), "127");
    tree.EndEdit();
    EXPECT_EQ(tree.GetEditText(number).toStdString(), "127");
}

// What the user sees of the option tree: a radio option shows the style's
// radio button (a check option its check box), and no label is cut short.
TEST(OptionTree, RadioOptionsLookLikeRadioButtonsAndLabelsShowWhole)
{
    CTreeOptionsCtrlEx tree;
    tree.resize(220, 200);
    const QString longLabel = QStringLiteral("Desplazar automáticamente el texto de salida al final al recibirlo");
    QTreeWidgetItem* check = tree.AddCheckBox(longLabel, nullptr, true);
    QTreeWidgetItem* group = tree.AddRadioGroup("Aspecto");
    QTreeWidgetItem* radio = tree.AddRadioButton("Pestañas", group, true);
    group->setExpanded(true);
    tree.show();
    QCoreApplication::processEvents();
    EXPECT_GE(tree.header()->sectionSize(0), tree.fontMetrics().horizontalAdvance(longLabel))
        << "the label column is narrower than its longest label";

    const QImage shown = tree.viewport()->grab().toImage();
    // The indicator as the style draws it, on the tree's own background.
    const auto indicator = [&](QTreeWidgetItem* item, QStyle::PrimitiveElement element) {
        QStyleOptionViewItem option;
        option.initFrom(tree.viewport());
        option.rect = tree.visualItemRect(item);
        option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
        option.widget = &tree;
        const QRect rect = tree.style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, &tree);
        QImage drawn(rect.size() * shown.devicePixelRatio(), shown.format());
        drawn.setDevicePixelRatio(shown.devicePixelRatio());
        drawn.fill(tree.viewport()->palette().color(QPalette::Base));
        QPainter painter(&drawn);
        QStyleOptionButton button;
        button.rect = QRect(QPoint(0, 0), rect.size());
        button.palette = tree.palette();
        button.state = QStyle::State_Enabled | QStyle::State_On;
        tree.style()->drawPrimitive(element, &button, &painter, &tree);
        painter.end();
        const qreal dpr = shown.devicePixelRatio();
        return std::pair{shown.copy(QRect(rect.topLeft() * dpr, rect.size() * dpr)), drawn};
    };
    tree.clearSelection();
    tree.setCurrentItem(nullptr);
    const auto [radioShown, radioDrawn] = indicator(radio, QStyle::PE_IndicatorRadioButton);
    const auto [checkShown, checkDrawn] = indicator(check, QStyle::PE_IndicatorCheckBox);
    ASSERT_FALSE(radioShown.isNull());
    EXPECT_EQ(radioShown.convertToFormat(QImage::Format_ARGB32), radioDrawn.convertToFormat(QImage::Format_ARGB32))
        << "the radio option is not drawn as a radio button";
    EXPECT_EQ(checkShown.convertToFormat(QImage::Format_ARGB32), checkDrawn.convertToFormat(QImage::Format_ARGB32));
    EXPECT_NE(radioShown.convertToFormat(QImage::Format_ARGB32), checkShown.convertToFormat(QImage::Format_ARGB32));
}

TEST_F(PrefsSheetTest, VersionsPageAddUpdateRemove)
{
    CPrefsPPg2 page(versions);
    ASSERT_EQ(page.list->count(), 2);
    page.list->setCurrentRow(0);
    EXPECT_EQ(page.name->text().toStdString(), "alpha");

    // Actualizar with an empty required field: message 432, alpha stays.
    page.number->clear();
    page.OnUpdate();
    EXPECT_EQ(Names(), (std::vector<std::string>{"alpha", "beta"}));
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_EQ(ui.Messages()[0].text, "Debe rellenar todos los campos");
    EXPECT_EQ(page.list->count(), 2);

    // Actualizar into a copy of beta: refused as a duplicate; alpha stays,
    // in its place in the list and in the file's order.
    page.OnSelect();
    page.name->setText("BETA");
    page.executable->setText("/opt/beta");
    const CVersion* alpha = versions.GetAt(0);
    page.OnUpdate();
    EXPECT_EQ(Names(), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(versions.GetAt(0), alpha) << "the refused update replaced the record";
    EXPECT_EQ(page.list->item(0)->text().toStdString(), "alpha");
    EXPECT_EQ(page.list->item(0)->data(Qt::UserRole).value<void*>(), static_cast<const void*>(alpha));
    EXPECT_EQ(ui.Messages().size(), 2u);

    // A good Actualizar replaces it.
    page.OnSelect();
    page.name->setText("gamma");
    page.OnUpdate();
    EXPECT_EQ(Names(), (std::vector<std::string>{"beta", "gamma"}));
    EXPECT_EQ(page.list->count(), 2);

    // Añadir: the description may be empty; the script may not.
    page.name->setText("delta");
    page.description->clear();
    page.OnAdd();
    EXPECT_EQ(versions.GetCount(), 3u);
    page.name->setText("epsilon");
    page.script->clear();
    page.OnAdd();
    EXPECT_EQ(versions.GetCount(), 3u);

    page.list->setCurrentRow(0);
    page.OnRemove();
    EXPECT_EQ(versions.GetCount(), 2u);
    EXPECT_EQ(page.list->count(), 2);
    EXPECT_TRUE(page.name->text().isEmpty());
}

TEST_F(PrefsSheetTest, GeneralPagePostsWorkspaceResetAndWarnsOnLanguage)
{
    struct Case {
        bool trees;
        bool tabs;
        std::vector<std::int64_t> resets;
    };
    const Case cases[] = {{false, false, {}}, {true, false, {0}}, {false, true, {1}}, {true, true, {0}}};
    for (const Case& c : cases) {
        bus.Clear();
        CFramePreferences p;
        CPrefsPPg1 page(p, &bus);
        if (c.trees) page.multipleSimTree->toggle();
        if (c.tabs) page.outlookTabs->toggle();
        page.OnApply();
        EXPECT_EQ(Resets(), c.resets);
    }
    // Start-up language Spanish: switching to English warns once, switching back does not.
    kyt::SetInterfaceLanguage(kyt::Language::Spanish);
    CFramePreferences p;
    {
        CPrefsPPg1 page(p, &bus);
        page.language->setCurrentIndex(0);
        page.OnApply();
    }
    EXPECT_EQ(p.Lang, 0);
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_EQ(ui.Messages()[0].text, "Deberá reiniciar la aplicación para que los cambios tomen efecto");
    {
        CPrefsPPg1 page(p, &bus);
        page.language->setCurrentIndex(1);
        page.OnApply();
    }
    EXPECT_EQ(ui.Messages().size(), 1u);
}

TEST_F(PrefsSheetTest, Screenshots)
{
    for (const char* language : {"es", "en"}) {
        if (std::string(language) == "en") {
            std::string error;
            ASSERT_TRUE(kyt::LoadLanguageModule(EnglishModule(work.Path()), &error))
                << error;
        }
        CPrefsPSht sheet(false, prefs, versions, &bus);
        for (int i = 0; i < 3; ++i) {
            sheet.tabs->setCurrentIndex(i);
            EXPECT_FALSE(SaveScreenshot(sheet, "prefs_page" + std::to_string(i + 1) + "_" + language).empty());
        }
        sheet.reject();
    }
    CPrefsPSht only(true, prefs, versions, &bus);
    EXPECT_EQ(only.tabs->count(), 1);
}

} // namespace
