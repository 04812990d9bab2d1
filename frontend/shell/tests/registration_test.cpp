// What the parts of the front-end register, and where it arrives: the Qt UI
// service's dialog providers, the view factory, the string tables.
#include "registration.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include "qtuiservice.h"
#include "requests.h"
#include "stringtable.h"

namespace {

// A request of a kind no provider knows.
class COtherRequest : public kyt::IModalDialog
{
public:
    // A request name that no provider in these tests registers.
    std::string_view DialogName() const override { return "COtherDlg"; }
};

// Owns its label, which has no parent, and deletes it. The label's text lets a test tell which
// maker built the view.
class CNamedView : public IDocumentView
{
public:
    explicit CNamedView(std::string name) : m_label(new QLabel(QString::fromStdString(name))) {}
    ~CNamedView() override { delete m_label; }
    QWidget* Widget() override { return m_label; }

private:
    QLabel* m_label;
};

} // namespace

// The first registration for each key is kept. A second one returns false, and so does an empty
// provider. Each refusal is added to Conflicts as text, in the order it happened.
TEST(FrontEndRegistry, TheFirstRegistrationStaysAndEachSecondIsAConflict)
{
    CFrontEndRegistry registry;
    int reached = 0;
    EXPECT_TRUE(registry.AddDialogProvider("CElemTable", [&](kyt::IModalDialog&, QWidget*) {
        reached = 1;
        return kyt::MsgResult::Ok;
    }));
    EXPECT_FALSE(registry.AddDialogProvider("CElemTable", [&](kyt::IModalDialog&, QWidget*) {
        reached = 2;
        return kyt::MsgResult::Ok;
    }));
    EXPECT_FALSE(registry.AddDialogProvider("CSimBatch", {})) << "an empty provider is refused";
    EXPECT_TRUE(registry.SetViewMaker(DocKind::Graph2D, [] { return std::make_unique<CNamedView>("a"); }));
    EXPECT_FALSE(registry.SetViewMaker(DocKind::Graph2D, [] { return std::make_unique<CNamedView>("b"); }));
    EXPECT_TRUE(registry.SetRunControlMaker([](const FrameContext&) { return std::make_unique<CRecordingRunControl>(); }));
    EXPECT_FALSE(registry.SetRunControlMaker([](const FrameContext&) { return nullptr; }));
    EXPECT_TRUE(registry.SetWorkspaceBarsMaker([](const FrameContext&) { return nullptr; }));
    EXPECT_FALSE(registry.SetWorkspaceBarsMaker([](const FrameContext&) { return nullptr; }));

    CElemTableRequest request;
    const DialogProvider* provider = registry.FindDialogProvider("CElemTable");
    ASSERT_NE(provider, nullptr);
    (*provider)(request, nullptr);
    EXPECT_EQ(reached, 1);
    EXPECT_EQ(registry.FindDialogProvider("CSimBatch"), nullptr);
    EXPECT_EQ(registry.Conflicts(),
              (std::vector<std::string>{"dialog CElemTable registered twice", "dialog CSimBatch without a provider",
                                        "2-D graph view registered twice", "run control registered twice",
                                        "workspace bars registered twice"}));
}

// The factory builds a view from the registry's maker when one is set. Other kinds get the basic
// views, or go to a fallback factory when one is given: Graph2D has no maker, so the fallback
// makes one view.
TEST(FrontEndRegistry, ViewsComeFromTheRegistryAndTheRestFromTheBasicOnes)
{
    CFrontEndRegistry registry;
    ASSERT_TRUE(registry.SetViewMaker(DocKind::Graph3D, [] { return std::make_unique<CNamedView>("surface"); }));
    CRegisteredDocumentFactory factory(registry);
    const auto surface = factory.Create(DocKind::Graph3D);
    ASSERT_TRUE(surface);
    EXPECT_EQ(static_cast<QLabel*>(surface->Widget())->text(), "surface");
    const auto text = factory.Create(DocKind::Text);
    ASSERT_TRUE(text);
    EXPECT_EQ(dynamic_cast<CNamedView*>(text.get()), nullptr) << "text views are the basic ones";

    CRecordingDocumentFactory fallback;
    CRegisteredDocumentFactory withFallback(registry, &fallback);
    EXPECT_TRUE(withFallback.Create(DocKind::Graph2D));
    EXPECT_EQ(fallback.viewsMade, 1);
}

// A table is checked as a whole. Repeating an id with the same text is accepted. A new text for a
// taken id, an id repeated inside one table, or an id the program already uses is refused, and
// nothing from that table is added. The three refusals give three conflicts.
TEST(FrontEndRegistry, AStringIdTakenByAnotherTableIsRefused)
{
    // Ids far above the program's own, so no other test's table is met.
    static constexpr kyt::StringEntry kFirst[] = {{64001, "Primero"}, {64002, "Segundo"}};
    static constexpr kyt::StringEntry kSameAgain[] = {{64001, "Primero"}};
    static constexpr kyt::StringEntry kClash[] = {{64003, "Tercero"}, {64002, "Otro"}};
    static constexpr kyt::StringEntry kRepeatsItself[] = {{64004, "a"}, {64004, "a"}};
    static constexpr kyt::StringEntry kClashesWithTheProgram[] = {{113, "¿Salir?"}};
    CFrontEndRegistry registry;
    EXPECT_TRUE(registry.AddStrings(kFirst));
    EXPECT_TRUE(registry.AddStrings(kSameAgain)) << "the same entries again are harmless";
    EXPECT_FALSE(registry.AddStrings(kClash));
    EXPECT_FALSE(registry.AddStrings(kRepeatsItself));
    EXPECT_FALSE(registry.AddStrings(kClashesWithTheProgram));
    EXPECT_EQ(kyt::LoadString(64001), "Primero");
    EXPECT_EQ(kyt::LoadString(64002), "Segundo");
    EXPECT_EQ(kyt::LoadString(64003), "") << "a refused table adds none of its entries";
    EXPECT_EQ(kyt::LoadString(113), "¿Realmente desea salir?");
    EXPECT_EQ(registry.Conflicts().size(), 3u);
    // Tables added through the registry survive a reset of the string table.
    kyt::ResetStringTable();
    EXPECT_EQ(kyt::LoadString(64001), "Primero") << "registered tables are part of the program's own";
}

TEST(QtUIServiceProviders, ARequestReachesTheProviderOfItsNameWithTheRequestItself)
{
    // Providers are keyed by the request's name and receive the request object itself, so a
    // provider's results (pickedZ = 14) can be read after DoModal. A name with no provider gets
    // Cancel.
    CQtUIService service;
    EXPECT_FALSE(service.HasProvider(CPrintRequest::kName));
    service.SetProvider(std::string(CElemTableRequest::kName), [](kyt::IModalDialog& request, QWidget*) {
        auto& table = dynamic_cast<CElemTableRequest&>(request);
        table.pickedZ = 14;
        return kyt::MsgResult::Ok;
    });
    EXPECT_TRUE(service.HasProvider("CElemTable"));
    CElemTableRequest request;
    EXPECT_EQ(service.DoModal(request), kyt::MsgResult::Ok);
    EXPECT_EQ(request.pickedZ, 14);

    // A request nobody provides for is cancelled without showing anything.
    COtherRequest other;
    EXPECT_EQ(service.DoModal(other), kyt::MsgResult::Cancel);
}

TEST(QtUIServiceProviders, EveryDeclaredRequestHasItsOwnName)
{
    // Each request type's name is the key that its provider is registered under.
    const std::vector<std::string_view> names = {
        CElemTableRequest().DialogName(), CUserParamRequest().DialogName(), CPrintRequest().DialogName()};
    EXPECT_EQ(names, (std::vector<std::string_view>{"CElemTable", "CNuevosParametros", "CPrintDialog"}));
}
