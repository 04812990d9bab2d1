// The property grid's window, offscreen: clicks, keys and the in-place
// editors reach the model; a screenshot of a grid with groups, options and
// a file item.
#include "proplistview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

#include "screenshot.h"
#include "stringtable.h"
#include "uiservice.h"

namespace {

// Records each owner callback as a string so a test can compare the exact order of calls.
// Selection changes are ignored, so they never appear in `calls`. A context menu with no item
// records "menu -".
struct Notices : IPropListNotify
{
    std::vector<std::string> calls;
    void OnPropOptionSelected(CGUIProp* item, int option) override
    {
        calls.push_back("option " + item->GetName() + " " + std::to_string(option));
    }
    void OnPropSelChanged(CGUIProp*, CGUIProp*) override {}
    void OnPropContextMenu(CGUIProp* item) override { calls.push_back("menu " + (item ? item->GetName() : "-")); }
    void OnPropertyChanged(CGUIProp* item) override { calls.push_back("changed " + item->GetName()); }
};

// Builds a mouse event at a widget-local point, maps the global position from that point, and
// sends it synchronously, so the view's handlers have finished before the next line runs. The same
// button is both the one that acted and the one held.
void Mouse(QWidget& w, QEvent::Type type, const QPoint& at, Qt::MouseButton button = Qt::LeftButton)
{
    QMouseEvent event(type, QPointF(at), QPointF(w.mapToGlobal(at)), button, button, Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

// Sends a press only, with no release. With key 0 and a text, a line edit takes the text as typed
// input, so its validator filters each character as it arrives.
void Key(QWidget& w, int key, const QString& text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(&w, &press);
}

// A target layer as the simulation sheet shows it: two numbered layer
// groups, each with a state chosen from a list, depths, a material group
// with a boolean, a density file and a nested lattice group.
class GridWindow : public ::testing::Test
{
protected:
    // Builds two layer groups that differ only in the option selected (0 or 2) and in the file
    // name, which only the first group has. The last constructor number is the data value that
    // ByData searches: 4 state, 5 XMin, 6 XMax, 7 material, 8 boolean, 9 file, 10 each lattice
    // axis, 2 symbol.
    void SetUp() override
    {
        // Resets the shared string table so each test starts from the same state before any item
        // text is looked up.
        kyt::ResetStringTable();
        for (int layer = 0; layer < 2; ++layer) {
            auto group = std::make_unique<CGUIProp>("Capa", 1);
            auto state = std::make_unique<CGUIProp>("Estado", CGUIProp::Value(std::string("Cristalino")),
                                                    "Cristalino, Policristalino, Amorfo", 4);
            for (const char* o : {"Cristalino", "Policristalino", "Amorfo"}) state->AddOption(o);
            // AllowEdit(false) makes the state choice-only: a click opens no line edit, and only
            // double-clicks and the drop-down change it.
            state->AllowEdit(false);
            state->SelectOption(layer == 0 ? 0 : 2);
            group->AddSubItem(std::move(state));
            // XMin's last argument lists the characters it accepts; the validation test depends on
            // it to drop "," and "x". XMax gets no such list.
            group->AddSubItem(std::make_unique<CGUIProp>("XMin", 0.0, "X Mínimo", 5, "", "", "0123456789.-+eE"));
            group->AddSubItem(std::make_unique<CGUIProp>("XMax", 1e10, "X Máximo", 6));
            auto material = std::make_unique<CGUIProp>("Material: Silicio", 7);
            material->AddSubItem(std::make_unique<CGUIProp>("EDTCreate", false, "Crear densidad electrónica", 8));
            kyt::FileDialogRequest request;
            request.defaultExtension = "dat";
            request.mustExist = true;
            request.filter = "3D Density Files (*.dat; *.lit; *.big)|*.dat;*.lit;*.big|All Files (*.*)|*.*||";
            // Only the first layer gets a starting file. Because ByData searches group 0, the file
            // test expects the dialog to open on "densidad_si.dat".
            request.fileName = layer == 0 ? "densidad_si.dat" : "";
            material->AddSubItem(
                std::make_unique<CGUIProp>("EDTFile", request, "Fichero de densidad electrónica", 9));
            auto lattice = std::make_unique<CGUIProp>("Parámetro de red", 0);
            for (const char* axis : {"X", "Y", "Z"})
                lattice->AddSubItem(std::make_unique<CGUIProp>(axis, 5.431, "Coordenada", 10));
            material->AddSubItem(std::move(lattice));
            group->AddSubItem(std::move(material));
            auto symbol = std::make_unique<CGUIProp>("Símbolo Químico", CGUIProp::Value(std::string("Si")),
                                                     "Símbolo químico del elemento (no editable)", 2);
            symbol->AllowEdit(false);
            group->AddSubItem(std::move(symbol));
            m_list.AddProperty(std::move(group));
        }
        m_list.RenumberGroups(1, "Capa");
        // The notify target is attached only after every item is in place, so building the grid
        // leaves `calls` empty.
        m_list.SetNotify(&m_notices);
        m_view = std::make_unique<CGUIPropListView>(m_list);
        m_view->EnableHeaderCtrl(true, "Propiedades", "Valores");
        m_view->EnableDescriptionArea(true);
        m_view->resize(480, 560);
        m_view->show();
        // Lets the show and the layout settle before any test asks the view for item, value or
        // button rectangles.
        QApplication::processEvents();
    }
    // Destroys the view while the list, the notices and the recording service it works with are
    // still alive.
    void TearDown() override { m_view.reset(); }

    // Searches only the first top-level group for the n-th item whose data equals `data`; n = 0
    // gives the first match.
    CGUIProp* ByData(std::uint32_t data, int n = 0) const
    {
        return m_list.GetProperty(0)->FindNthSubItemByData(n, data);
    }
    QPoint ValueCentre(const CGUIProp* item) const { return m_view->ValueRect(item).center(); }

    // Declared in this order so the recording service exists before the scope installs it, and is
    // destroyed after the scope.
    kyt::CRecordingUIService m_ui;
    kyt::ScopedUIService m_scope{m_ui};
    CGUIPropList m_list;
    Notices m_notices;
    std::unique_ptr<CGUIPropListView> m_view;
};

// A click on the value opens an editor on the formatted value "1e+10". Each typed character
// updates the list's edit text. Return commits "1e15", which is shown again as "1e+15", ends the
// edit, moves the selection to the next row (the material group, data 7) and sends one change
// notice.
TEST_F(GridWindow, TypingANumberAndEnterMovesOn)
{
    CGUIProp* xmax = ByData(6);
    ASSERT_FALSE(m_view->ValueRect(xmax).isEmpty());
    EXPECT_EQ(m_view->HitTest(m_view->ItemRect(xmax).center()), xmax);
    Mouse(*m_view, QEvent::MouseButtonPress, ValueCentre(xmax));
    EXPECT_EQ(m_list.GetCurSel(), xmax);
    QLineEdit* edit = m_view->InPlaceEdit();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text().toStdString(), "1e+10");
    // Selecting everything first makes the first typed character replace the old text.
    edit->selectAll();
    for (const char c : std::string("1e15")) Key(*edit, 0, QString(QChar(c)));
    EXPECT_EQ(m_list.GetEditText(), "1e15");
    Key(*edit, Qt::Key_Return);
    EXPECT_EQ(xmax->FormatValue(), "1e+15");
    EXPECT_EQ(m_list.GetCurSel(), ByData(7)) << "Enter moves to the next item";
    EXPECT_EQ(m_list.GetEditedItem(), nullptr);
    EXPECT_EQ(m_notices.calls, std::vector<std::string>{"changed XMax"});
}

TEST_F(GridWindow, ValidCharactersAndBadNumbersKeepTheOldValue)
{
    // "1,5x" becomes "15" because only characters in "0123456789.-+eE" get through. Escape
    // abandons even unparsable text. Return with "1.5.2" leaves the value at 0 and marks the item
    // invalid.
    CGUIProp* xmin = ByData(5);
    Mouse(*m_view, QEvent::MouseButtonPress, ValueCentre(xmin));
    QLineEdit* edit = m_view->InPlaceEdit();
    ASSERT_NE(edit, nullptr);
    edit->selectAll();
    for (const char c : std::string("1,5x")) Key(*edit, 0, QString(QChar(c)));
    EXPECT_EQ(m_list.GetEditText(), "15") << "the comma and the letter are not valid characters here";
    // The numbers' own check: "1.5.2" passes the characters but is no number.
    m_list.SetEditText("1.5.2");
    Key(*edit, Qt::Key_Escape);
    EXPECT_EQ(xmin->FormatValue(), "0");
    // The click opens the editor again because Escape closed it.
    Mouse(*m_view, QEvent::MouseButtonPress, ValueCentre(xmin));
    m_list.SetEditText("1.5.2");
    Key(*m_view->InPlaceEdit(), Qt::Key_Return);
    EXPECT_EQ(xmin->FormatValue(), "0");
    // A failed commit keeps the old value but flags the item. The screenshot test draws this flag
    // in red.
    EXPECT_TRUE(xmin->IsValueInvalid());
}

TEST_F(GridWindow, DoubleClickStepsOptionsAndButtonsOpenTheirLists)
{
    // A double-click steps the option from 0 to 1. The change notice comes before the option
    // notice.
    CGUIProp* state = ByData(4);
    Mouse(*m_view, QEvent::MouseButtonPress, ValueCentre(state));
    EXPECT_EQ(m_view->InPlaceEdit(), nullptr) << "a choice-only item takes no typing";
    Mouse(*m_view, QEvent::MouseButtonDblClick, ValueCentre(state));
    EXPECT_EQ(state->FormatValue(), "Policristalino");
    EXPECT_EQ(m_notices.calls, (std::vector<std::string>{"changed Estado", "option Estado 1"}));

    // The button drops the list down on the remembered option; a choice there
    // becomes the value before the owner hears of it.
    const QRect button = m_view->ButtonRect(state);
    ASSERT_FALSE(button.isEmpty());
    Mouse(*m_view, QEvent::MouseButtonPress, button.center());
    QComboBox* combo = m_view->InPlaceCombo();
    ASSERT_NE(combo, nullptr);
    // The drop-down opens on the current option (1) and lists all three. Choosing index 2 sets the
    // value, reports option 2 and closes the drop-down.
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(combo->count(), 3);
    emit combo->activated(2);
    EXPECT_EQ(state->FormatValue(), "Amorfo");
    EXPECT_EQ(m_notices.calls.back(), "option Estado 2");
    EXPECT_EQ(m_view->InPlaceCombo(), nullptr);

    // A boolean is stepped the same way.
    CGUIProp* flag = ByData(8);
    Mouse(*m_view, QEvent::MouseButtonPress, ValueCentre(flag));
    Mouse(*m_view, QEvent::MouseButtonDblClick, ValueCentre(flag));
    // A double-click steps false to the true text, "Verdadero".
    EXPECT_EQ(flag->FormatValue(), "Verdadero");
}

TEST_F(GridWindow, FileButtonAsksTheUIServiceAndGroupsFold)
{
    CGUIProp* file = ByData(9);
    // Clicks 40 pixels in from the row's top-left corner, on the name, so the row is selected
    // without pressing its button.
    Mouse(*m_view, QEvent::MouseButtonPress, m_view->ItemRect(file).topLeft() + QPoint(40, 5));
    ASSERT_EQ(m_list.GetCurSel(), file);
    // Queues the answer for the recording service before the button asks for a file. The one
    // recorded request starts from the item's current file name.
    m_ui.QueueFile(std::string("/datos/otra.lit"));
    Mouse(*m_view, QEvent::MouseButtonPress, m_view->ButtonRect(file).center());
    EXPECT_EQ(file->FormatValue(), "/datos/otra.lit");
    ASSERT_EQ(m_ui.Calls().size(), 1u);
    EXPECT_EQ(m_ui.Calls()[0].file.fileName, "densidad_si.dat");
    EXPECT_EQ(m_notices.calls, std::vector<std::string>{"changed EDTFile"});

    // The context menu is the owner's to show.
    const QPoint at = m_view->ItemRect(ByData(6)).center();
    // The view shows no menu itself. It passes the item under the point (XMax) to the owner.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, m_view->mapToGlobal(at));
    QApplication::sendEvent(m_view.get(), &menu);
    EXPECT_EQ(m_notices.calls.back(), "menu XMax");

    // Folding a group hides its items from the rows.
    CGUIProp* material = ByData(7);
    // Folding the material group hides 6 rows: the boolean, the file, the lattice group and its X,
    // Y and Z. A hidden item's rectangle is empty.
    const auto before = m_list.VisibleItems().size();
    Mouse(*m_view, QEvent::MouseButtonDblClick, m_view->ItemRect(material).center());
    EXPECT_FALSE(material->IsExpanded());
    EXPECT_EQ(m_list.VisibleItems().size(), before - 6);
    EXPECT_TRUE(m_view->ItemRect(file).isEmpty());
}

// A read-only grid opens no editor, shows no button and does not step on a double-click, so no
// notice is sent.
TEST_F(GridWindow, ReadOnlyGridTakesNothing)
{
    m_list.SetReadOnly(true);
    CGUIProp* xmax = ByData(6);
    Mouse(*m_view, QEvent::MouseButtonPress, ValueCentre(xmax));
    EXPECT_EQ(m_view->InPlaceEdit(), nullptr);
    CGUIProp* state = ByData(4);
    Mouse(*m_view, QEvent::MouseButtonPress, ValueCentre(state));
    EXPECT_TRUE(m_view->ButtonRect(state).isEmpty());
    Mouse(*m_view, QEvent::MouseButtonDblClick, ValueCentre(state));
    EXPECT_EQ(state->FormatValue(), "Cristalino");
    EXPECT_TRUE(m_notices.calls.empty());
}

TEST_F(GridWindow, Screenshots)
{
    // The file item selected (its "..." button shows), and an invalid value in red.
    ByData(5)->UpdateValueFromText("1,5");
    m_list.SetCurSel(ByData(9));
    EXPECT_FALSE(SaveScreenshot(*m_view, "property_grid_file").empty());
    m_list.SetCurSel(ByData(4));
    EXPECT_FALSE(SaveScreenshot(*m_view, "property_grid_option").empty());
}

} // namespace
