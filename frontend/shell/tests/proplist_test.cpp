// The property grid's model, without a window: options, number formats,
// searches, renumbering, editing and the notifications its owner hears.
#include "proplist.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "stringtable.h"
#include "uiservice.h"

namespace {

// Records the owner's notifications in the order the grid gives them.
struct RecordingNotify : IPropListNotify
{
    std::vector<std::string> calls;
    void OnPropOptionSelected(CGUIProp* item, int option) override
    {
        calls.push_back("option " + item->GetName() + " " + std::to_string(option));
    }
    void OnPropSelChanged(CGUIProp* n, CGUIProp* o) override
    {
        calls.push_back("sel " + (n ? n->GetName() : std::string("-")) + " " + (o ? o->GetName() : std::string("-")));
    }
    void OnPropContextMenu(CGUIProp* item) override { calls.push_back("menu " + (item ? item->GetName() : std::string("-"))); }
    void OnPropertyChanged(CGUIProp* item) override { calls.push_back("changed " + item->GetName()); }
};

std::unique_ptr<CGUIProp> Item(const std::string& name, CGUIProp::Value value, std::uint32_t data = 0)
{
    return std::make_unique<CGUIProp>(name, std::move(value), "", data);
}

class PropListTest : public ::testing::Test
{
protected:
    void SetUp() override { kyt::ResetStringTable(); }
};

TEST_F(PropListTest, OptionsRefuseDuplicatesAndIgnoreIndicesOutsideTheList)
{
    CGUIProp item("Estado", CGUIProp::Value(std::string("A")));
    EXPECT_EQ(item.GetFlags() & CGUIProp::FlagList, 0u);
    EXPECT_TRUE(item.AddOption("A"));
    EXPECT_TRUE(item.AddOption("B"));
    EXPECT_FALSE(item.AddOption("A")) << "a duplicate is refused";
    EXPECT_EQ(item.GetOptionCount(), 2);
    EXPECT_TRUE(item.AddOption("A", false)) << "duplicates allowed when asked";
    EXPECT_EQ(item.GetOptionCount(), 3);
    EXPECT_NE(item.GetFlags() & CGUIProp::FlagList, 0u);

    item.SelectOption(1);
    EXPECT_EQ(item.FormatValue(), "B");
    EXPECT_EQ(item.GetSelectedOption(), 1);
    for (int outside : {3, -1, 99}) {
        item.SelectOption(outside);
        EXPECT_EQ(item.FormatValue(), "B") << outside;
        EXPECT_EQ(item.GetSelectedOption(), 1) << outside;
    }
    EXPECT_EQ(item.GetOption(3), "");
}

TEST_F(PropListTest, SelectedOptionByTextFallsBackToTheShownText)
{
    // The stored index leaves the list when the options are rebuilt shorter
    // (an element removed from the choices): then the shown text decides.
    struct Case
    {
        int stored;
        std::string shown;
        int byText;
    };
    const Case cases[] = {
        {1, "z", 1}, // stored index inside the list wins over the text
        {5, "z", 2}, // outside: the shown text's position
        {4, "x", 0},
        {5, "w", 3}, // outside and the text is no option: the number of options
    };
    for (const Case& c : cases) {
        CGUIProp item("p", CGUIProp::Value(std::string("x")));
        for (const char* o : {"x", "y", "z", "u", "v", "t"}) item.AddOption(o);
        item.SelectOption(c.stored);
        item.RemoveAllOptions();
        for (const char* o : {"x", "y", "z"}) item.AddOption(o);
        item.SetValue(c.shown);
        EXPECT_EQ(item.GetSelectedOption(false), c.stored);
        EXPECT_EQ(item.GetSelectedOption(true), c.byText) << c.stored << " " << c.shown;
    }
}

// Typed numbers: the value shown afterwards and whether the text was taken.
// Expected texts are what C's printf("%g") gives for the number (C99 7.19.6.1).
struct NumberCase
{
    std::string typed;
    std::string shown;
    bool taken;
};
const NumberCase kDoubleCases[] = {
    {"1e15", "1e+15", true},
    {"0.5", "0.5", true},
    {"  2.25 ", "2.25", true},
    {"-0.000001", "-1e-06", true},
    {"123456789", "1.23457e+08", true},
    {"+7", "7", true},
    {"1,5", "3.5", false},   // a decimal comma is not a number here: old value kept
    {"abc", "3.5", false},
    {"12abc", "3.5", false}, // a trailing word is a typing error, not something to skip
    {"", "3.5", false},
    {"nan", "3.5", false},
    {"inf", "3.5", false},
    {"1e400", "3.5", false}, // beyond a double
};

void CheckDoubles()
{
    for (const NumberCase& c : kDoubleCases) {
        CGUIPropList list;
        RecordingNotify notify;
        list.SetNotify(&notify);
        CGUIProp* item = list.AddProperty(Item("Energía", 3.5));
        EXPECT_EQ(item->FormatValue(), "3.5");
        ASSERT_TRUE(list.EditItem(item));
        ASSERT_TRUE(list.SetEditText(c.typed));
        EXPECT_EQ(list.EndEditItem(true), c.taken) << "'" << c.typed << "'";
        EXPECT_EQ(item->FormatValue(), c.shown) << "'" << c.typed << "'";
        EXPECT_EQ(item->IsValueInvalid(), !c.taken) << "'" << c.typed << "'";
        ASSERT_TRUE(std::holds_alternative<double>(item->GetValue()));
        const bool changed = !notify.calls.empty() && notify.calls.back() == "changed Energía";
        EXPECT_EQ(changed, c.taken && c.shown != "3.5") << "'" << c.typed << "'";
    }
}

TEST_F(PropListTest, DoublesAreShownAndReadInTheCLocale)
{
    CheckDoubles();
}

TEST_F(PropListTest, DoublesAreShownAndReadInTheCLocaleUnderSpanish)
{
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "es_ES.UTF-8")) GTEST_SKIP() << "es_ES.UTF-8 is not installed";
    // The locale really writes a decimal comma, so the cases prove something.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%g", 0.5);
    EXPECT_STREQ(buf, "0,5");
    CheckDoubles();
    std::setlocale(LC_ALL, previous.c_str());
}

TEST_F(PropListTest, IntegersFloatsAndBooleansReadTheirOwnTypes)
{
    struct Case
    {
        CGUIProp::Value start;
        std::string typed;
        std::string shown;
        bool taken;
    };
    const Case cases[] = {
        {std::int32_t(1), "-5", "-5", true},
        {std::int32_t(1), "2147483647", "2147483647", true},
        {std::int32_t(1), "2147483648", "1", false}, // beyond 32 bits
        {std::int32_t(1), "1.5", "1", false},
        {1.25f, "10.5", "10.5", true},
        {1.25f, "1e39", "1.25", false}, // beyond a float
        {true, "Falso", "Falso", true},
        {true, "no", "Verdadero", false},
        {std::string("Si"), "Ge", "Ge", true},
        {std::string("Si"), "", "", true},
    };
    for (const Case& c : cases) {
        CGUIPropList list;
        CGUIProp* item = list.AddProperty(Item("p", c.start));
        // Booleans are chosen from their list: they are fed the text the
        // drop-down would give.
        if (std::holds_alternative<bool>(c.start)) {
            EXPECT_FALSE(list.CanEdit(item));
            EXPECT_EQ(item->UpdateValueFromText(c.typed), c.taken) << c.typed;
        } else {
            ASSERT_TRUE(list.EditItem(item));
            list.SetEditText(c.typed);
            EXPECT_EQ(list.EndEditItem(true), c.taken) << c.typed;
        }
        EXPECT_EQ(item->FormatValue(), c.shown) << c.typed;
        EXPECT_EQ(item->GetValue().index(), c.start.index()) << "the type stays";
    }
}

TEST_F(PropListTest, DoubleClickStepsThroughOptionsAndWraps)
{
    CGUIPropList list;
    RecordingNotify notify;
    list.SetNotify(&notify);
    CGUIProp* item = list.AddProperty(Item("Centrado", std::string("P")));
    for (const char* o : {"P", "I", "F"}) item->AddOption(o);
    item->AllowEdit(false);
    item->SelectOption(0);
    std::vector<std::string> shown;
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(list.DblClickItem(item));
        shown.push_back(item->FormatValue());
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"I", "F", "P", "I"}));
    EXPECT_EQ(notify.calls, (std::vector<std::string>{"changed Centrado", "option Centrado 1", "changed Centrado",
                                                      "option Centrado 2", "changed Centrado", "option Centrado 0",
                                                      "changed Centrado", "option Centrado 1"}));

    // A boolean steps between its two texts.
    CGUIProp* flag = list.AddProperty(Item("Verbose", false));
    EXPECT_TRUE(list.DblClickItem(flag));
    EXPECT_EQ(std::get<bool>(flag->GetValue()), true);
    EXPECT_EQ(flag->FormatValue(), "Verdadero");

    // One option and no button: nothing happens; a read-only grid steps nothing.
    CGUIProp* single = list.AddProperty(Item("Uno", std::string("a")));
    single->AddOption("a");
    EXPECT_FALSE(list.DblClickItem(single));
    list.SetReadOnly(true);
    EXPECT_FALSE(list.DblClickItem(item));
    EXPECT_EQ(item->FormatValue(), "I");
    EXPECT_FALSE(list.EditItem(list.AddProperty(Item("t", 1.0))));
}

TEST_F(PropListTest, ComboChoiceUpdatesTheValueBeforeTheOwnerHears)
{
    CGUIPropList list;
    struct Check : RecordingNotify
    {
        CGUIProp* item = nullptr;
        std::string valueSeen;
        void OnPropOptionSelected(CGUIProp* p, int option) override
        {
            valueSeen = item->FormatValue();
            RecordingNotify::OnPropOptionSelected(p, option);
        }
    } notify;
    list.SetNotify(&notify);
    CGUIProp* item = list.AddProperty(Item("Isótopo", std::string("B10")));
    item->AddOption("B10");
    item->AddOption("B11");
    notify.item = item;
    list.SetCurSel(item);
    notify.calls.clear();
    list.OnComboSelected(1);
    EXPECT_EQ(notify.valueSeen, "B11");
    EXPECT_EQ(item->GetSelectedOption(), 1);
    EXPECT_EQ(notify.calls, (std::vector<std::string>{"changed Isótopo", "option Isótopo 1"}));
    list.OnComboSelected(2); // outside the list: nothing
    EXPECT_EQ(notify.calls.size(), 2u);
}

// A small tree:  G(1) { a(5), H(2) { b(5), c(6) }, d(5) }  K(2) { e(5) }
struct Tree
{
    CGUIPropList list;
    CGUIProp *g, *a, *h, *b, *c, *d, *k, *e;
    Tree()
    {
        auto G = std::make_unique<CGUIProp>("G", 1);
        auto H = std::make_unique<CGUIProp>("H", 2);
        auto K = std::make_unique<CGUIProp>("K", 2);
        g = G.get();
        h = H.get();
        k = K.get();
        auto A = Item("a", 1.0, 5);
        a = A.get();
        auto B = Item("b", 1.0, 5);
        b = B.get();
        auto C = Item("c", 1.0, 6);
        c = C.get();
        auto D = Item("d", 1.0, 5);
        d = D.get();
        auto E = Item("e", 1.0, 5);
        e = E.get();
        H->AddSubItem(std::move(B));
        H->AddSubItem(std::move(C));
        G->AddSubItem(std::move(A));
        G->AddSubItem(std::move(H));
        G->AddSubItem(std::move(D));
        K->AddSubItem(std::move(E));
        list.AddProperty(std::move(G));
        list.AddProperty(std::move(K));
    }
};

TEST_F(PropListTest, SearchesByData)
{
    Tree t;
    struct Case
    {
        int n;
        std::uint32_t data;
        CGUIProp* expected;
    };
    const Case nth[] = {{0, 5, t.a}, {1, 5, t.b}, {2, 5, t.d}, {3, 5, nullptr}, {0, 6, t.c}, {0, 2, t.h}, {-1, 5, nullptr}};
    for (const Case& c : nth) EXPECT_EQ(t.g->FindNthSubItemByData(c.n, c.data), c.expected) << c.n << "/" << c.data;
    // Each search counts from 0 again after one that found nothing.
    EXPECT_EQ(t.g->FindNthSubItemByData(9, 5), nullptr);
    EXPECT_EQ(t.g->FindNthSubItemByData(0, 5), t.a);
    EXPECT_EQ(t.g->FindSubItemByData(6), t.c);

    EXPECT_EQ(t.c->FindAncestorByData(2), t.h);
    EXPECT_EQ(t.c->FindAncestorByData(1), t.g);
    EXPECT_EQ(t.c->FindAncestorByData(6), nullptr) << "the item itself is no group";
    EXPECT_EQ(t.h->FindAncestorByData(2), t.h);

    EXPECT_EQ(t.list.FindItemByData(2, false), t.k) << "top level only";
    EXPECT_EQ(t.list.FindItemByData(6, false), nullptr);
    EXPECT_EQ(t.list.FindItemByData(6, true), t.c);
}

TEST_F(PropListTest, RenumberGroupsCountsInListOrderLevelByLevel)
{
    CGUIPropList list;
    std::vector<CGUIProp*> groups;
    for (int i = 0; i < 3; ++i) groups.push_back(list.AddProperty(std::make_unique<CGUIProp>("x", 7)));
    EXPECT_EQ(list.RenumberGroups(7, "B"), 3);
    EXPECT_EQ(groups[0]->GetName(), "B 1");
    EXPECT_EQ(groups[1]->GetName(), "B 2");
    EXPECT_EQ(groups[2]->GetName(), "B 3");

    // Breadth first: both top-level groups with data 2 before nothing
    // deeper; the depth limit keeps the walk out of sub-items.
    Tree t;
    EXPECT_EQ(t.list.RenumberGroups(2, "Capa"), 2);
    EXPECT_EQ(t.h->GetName(), "Capa 2") << "K is visited first, at the top level";
    EXPECT_EQ(t.k->GetName(), "Capa 1");
    EXPECT_EQ(t.list.RenumberGroups(2, "", 0), 1) << "top level only; no base name renames nothing";
    EXPECT_EQ(t.k->GetName(), "Capa 1");
    EXPECT_EQ(t.list.RenumberGroups(5, "", -1, t.g), 3) << "from a start item";
}

TEST_F(PropListTest, EnterTakesTheTextAndMovesToTheNextItem)
{
    Tree t;
    RecordingNotify notify;
    t.list.SetNotify(&notify);
    t.list.SetCurSel(t.a);
    ASSERT_TRUE(t.list.EditItem(t.a));
    EXPECT_TRUE(t.list.SetEditText("2e3"));
    EXPECT_TRUE(t.list.OnEnterKey());
    EXPECT_EQ(t.a->FormatValue(), "2000");
    EXPECT_EQ(t.list.GetCurSel(), t.h) << "the next visible item";
    EXPECT_EQ(t.list.GetEditedItem(), nullptr);
    EXPECT_EQ(notify.calls, (std::vector<std::string>{"sel a -", "changed a", "sel H a"}));
    EXPECT_FALSE(t.list.OnEnterKey()) << "without an edit, Enter does nothing here";

    // Collapsed groups hide their items from the walk.
    t.h->Expand(false);
    EXPECT_TRUE(t.list.SelectNext());
    EXPECT_EQ(t.list.GetCurSel(), t.d);
}

TEST_F(PropListTest, ValidCharactersAndEscapeKeepTheValue)
{
    CGUIPropList list;
    auto owned = std::make_unique<CGUIProp>("n", CGUIProp::Value(std::int32_t(4)), "", 0, "", "", "0123456789-");
    CGUIProp* item = list.AddProperty(std::move(owned));
    ASSERT_TRUE(list.EditItem(item));
    EXPECT_FALSE(list.SetEditText("4x"));
    EXPECT_EQ(list.GetEditText(), "4");
    EXPECT_TRUE(list.SetEditText("-12"));
    EXPECT_TRUE(list.EndEditItem(false));
    EXPECT_EQ(item->FormatValue(), "4") << "an edit ended without keeping changes nothing";

    item->Enable(false);
    EXPECT_FALSE(list.EditItem(item));
    item->Enable(true);
    item->AllowEdit(false);
    EXPECT_FALSE(list.EditItem(item));
    EXPECT_FALSE(list.EditItem(list.AddProperty(std::make_unique<CGUIProp>("g", 1)))) << "groups have no value";
}

TEST_F(PropListTest, RemovingAnItemClearsTheSelectionQuietly)
{
    Tree t;
    RecordingNotify notify;
    t.list.SetCurSel(t.c);
    t.list.EditItem(t.c);
    const std::uint64_t serial = t.h->Serial();
    t.list.SetNotify(&notify);
    EXPECT_TRUE(t.list.Contains(t.h, serial));
    EXPECT_TRUE(t.h->Remove());
    EXPECT_EQ(t.list.GetCurSel(), nullptr);
    EXPECT_EQ(t.list.GetEditedItem(), nullptr);
    EXPECT_TRUE(notify.calls.empty());
    EXPECT_EQ(t.g->GetSubItemsCount(), 2);
    EXPECT_EQ(t.g->FindSubItemByData(6), nullptr);
    EXPECT_EQ(t.g->FindNthSubItemByData(1, 5), t.d);

    t.k->Remove();
    EXPECT_EQ(t.list.GetPropertyCount(), 1);
    // A new item never passes for a removed one, wherever it is allocated.
    CGUIProp* fresh = t.list.AddProperty(Item("fresh", 1.0));
    EXPECT_FALSE(t.list.Contains(fresh, serial));
    EXPECT_TRUE(t.list.Contains(fresh, fresh->Serial()));
}

TEST_F(PropListTest, AddSubItemNotifyAdoptsIntoTheList)
{
    Tree t;
    auto cell = std::make_unique<CGUIProp>("Celda", 3);
    cell->AddSubItem(Item("x", 0.0, 20));
    CGUIProp* raw = cell.get();
    EXPECT_TRUE(t.h->AddSubItemNotify(std::move(cell)));
    EXPECT_EQ(raw->GetOwnerList(), &t.list);
    EXPECT_EQ(raw->GetSubItem(0)->GetOwnerList(), &t.list);
    EXPECT_EQ(raw->GetDepth(), 2);
    EXPECT_EQ(t.list.FindItemByData(20), raw->GetSubItem(0));
}

TEST_F(PropListTest, FileItemTakesThePathTheDialogGives)
{
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scope(ui);
    kyt::FileDialogRequest request;
    request.defaultExtension = "dat";
    request.mustExist = true;
    request.filter = "Densidad (*.dat)|*.dat|All Files (*.*)|*.*||";
    request.fileName = "old.dat";
    CGUIPropList list;
    RecordingNotify notify;
    list.SetNotify(&notify);
    CGUIProp* item = list.AddProperty(std::make_unique<CGUIProp>("EDTFile", request, "Fichero", 9));
    EXPECT_TRUE(item->HasButton());
    EXPECT_EQ(item->FormatValue(), "old.dat");

    ui.QueueFile(std::nullopt); // cancelled: nothing changes
    EXPECT_FALSE(list.ClickButton(item));
    ui.QueueFile(std::string("/data/new.dat"));
    EXPECT_TRUE(list.ClickButton(item));
    EXPECT_EQ(item->FormatValue(), "/data/new.dat");
    EXPECT_EQ(notify.calls, (std::vector<std::string>{"changed EDTFile"}));
    const auto calls = ui.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].file.fileName, "old.dat");
    EXPECT_EQ(calls[1].file.defaultExtension, "dat");
    EXPECT_TRUE(calls[1].file.mustExist);

    // A double click on a button item without options presses the button.
    ui.QueueFile(std::string("/data/other.dat"));
    EXPECT_TRUE(list.DblClickItem(item));
    EXPECT_EQ(item->FormatValue(), "/data/other.dat");
}

TEST_F(PropListTest, ContextMenuAndSelectionReachTheOwner)
{
    Tree t;
    RecordingNotify notify;
    t.list.SetNotify(&notify);
    t.list.ContextMenu();
    t.list.SetCurSel(t.e);
    t.list.SetCurSel(t.e); // no change, no notice
    t.list.ContextMenu();
    t.list.SetCurSel(nullptr);
    EXPECT_EQ(notify.calls, (std::vector<std::string>{"menu -", "sel e -", "menu e", "sel - e"}));
}

} // namespace
