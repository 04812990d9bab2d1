// The built module as a container meets it: loaded with dlopen, registered
// into a scratch store by its own entry point, found there by class id
// through the class-object lookup, and driven only by DISPID. This test
// links none of the control's code.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "classobject.h"
#include "dispatch.h"
#include "registry.h"
#include "scratch.h"
#include "uiservice.h"

namespace {

namespace fs = std::filesystem;

// Identity and keys as containers look for them, written out from the
// control's published surface rather than taken from its code.
constexpr const char* kControl = "{BC51B56C-4DD8-4E07-8BC0-DF75029DC0ED}";
constexpr const char* kPage = "{D891AF6C-A2D2-4AE5-88A3-A4DD94A09EE0}";
const std::string kCls = std::string("Software/Classes/CLSID/") + kControl;
const std::string kPageKey = std::string("Software/Classes/CLSID/") + kPage;
const std::string kProgId = "Software/Classes/QUELMAR.QuelmarCtrl.1";
const std::string kLib = "Software/Classes/TypeLib/{27E75C69-2AE9-4225-9922-EB517BC84C31}";
const std::string kDispatch = "Software/Classes/Interface/{BCFD040D-CE91-4456-A5F4-BE8841521A7A}";
const std::string kEvents = "Software/Classes/Interface/{4E7A74E9-77AF-41E1-A511-DBDBF0A2CC4A}";

// Keeps a picture of a window in the build tree's screenshots folder.
void Screenshot(QWidget& window, const char* name)
{
    const char* bin = std::getenv("KYT_BINARY_DIR");
    if (!bin) return;
    const fs::path folder = fs::path(bin) / "screenshots";
    std::error_code ec;
    fs::create_directories(folder, ec);
    window.grab().save(QString::fromStdString((folder / name).string()));
}

std::string ModulePath()
{
    return fs::path(QUELMAR_MODULE).lexically_normal().string();
}

// The defined dynamic symbols of a shared object, as nm lists them.
std::set<std::string> ExportedNames(const std::string& path)
{
    std::set<std::string> names;
    const std::string command = "nm -D --defined-only '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const size_t space = text.rfind(' ');
        names.insert(space == std::string::npos ? text : text.substr(space + 1));
    }
    ::pclose(pipe);
    return names;
}

// The module writes into the user's store, which the environment names.
class QuelmarModule : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* old = std::getenv("KYT_REGISTRY_DIR");
        if (old) m_oldStore = old;
        m_hadStore = old != nullptr;
        ::setenv("KYT_REGISTRY_DIR", (dir.Path() + "registry").c_str(), 1);
        store = std::make_unique<kyt::CRegistryStore>(kyt::CRegistryStore::UserRoot());
    }
    void TearDown() override
    {
        (void)kyt::CoFreeUnusedLibraries();
        if (m_hadStore)
            ::setenv("KYT_REGISTRY_DIR", m_oldStore.c_str(), 1);
        else
            ::unsetenv("KYT_REGISTRY_DIR");
    }

    ScratchFolder dir;
    std::unique_ptr<kyt::CRegistryStore> store;

private:
    std::string m_oldStore;
    bool m_hadStore = false;
};

TEST_F(QuelmarModule, ExportsExactlyTheFourEntryPoints)
{
    const std::set<std::string> expected = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                            "DllUnregisterServer"};
    EXPECT_EQ(ExportedNames(ModulePath()), expected);
}

TEST_F(QuelmarModule, RegistersCreatesByClassIdAnswersByDispidAndUnregisters)
{
    const std::string module = ModulePath();
    ASSERT_EQ(kyt::RegisterServerModule(module), kyt::S_OK);

    struct Row
    {
        std::string key, name, value;
    };
    const Row rows[] = {
        {kCls, "", "Quelmar Control"},
        {kCls + "/InprocServer32", "", module},
        {kCls + "/InprocServer32", "ThreadingModel", "Apartment"},
        {kCls + "/ProgID", "", "QUELMAR.QuelmarCtrl.1"},
        {kCls + "/MiscStatus/1", "", "131473"}, // 0x20191
        {kCls + "/TypeLib", "", "{27E75C69-2AE9-4225-9922-EB517BC84C31}"},
        {kCls + "/Version", "", "1.0"},
        {kProgId, "", "Quelmar Control"},
        {kProgId + "/CLSID", "", kControl},
        {kPageKey, "", "Página de Propiedadees de Quelmar"},
        {kPageKey + "/InprocServer32", "", module},
        {kLib + "/1.0", "", "Módulo de control ActiveX de Quelmar"},
        {kLib + "/1.0/0/win32", "", module},
        {kLib + "/1.0/FLAGS", "", "2"},
        {kDispatch, "", "_DQuelmar"},
        {kDispatch + "/TypeLib", "", "{27E75C69-2AE9-4225-9922-EB517BC84C31}"},
        {kEvents, "", "_DQuelmarEvents"},
    };
    for (const Row& r : rows) EXPECT_EQ(store->GetString(r.key, r.name), r.value) << r.key << " " << r.name;
    EXPECT_TRUE(store->KeyExists(kCls + "/Control"));

    // The control, made by class id through the lookup, in a window of ours;
    // its messages come to the service we hand it, not to the process's.
    kyt::CRecordingUIService ui;
    QWidget container;
    kyt::DispatchPtr control;
    std::string error;
    ASSERT_EQ(kyt::CoCreateInstance(*store, "{bc51b56c-4dd8-4e07-8bc0-df75029dc0ed}", {&container, &ui}, control,
                                    &error),
              kyt::S_OK)
        << error;
    ASSERT_NE(control->Window(), nullptr);
    EXPECT_EQ(control->Window()->parentWidget(), &container);

    kyt::DispFont big;
    big.face = "Verdana";
    big.size = 140000;
    big.weight = 700;
    big.italic = true;
    const kyt::DispFont defaultNumero{"Arial", 80000, 700, 0, false, false, false};
    const std::string names = dir.Path() + "nombres/";
    fs::create_directories(names);
    struct Prop
    {
        kyt::DISPID id;
        kyt::DispValue put;
        kyt::DispValue got;
    };
    const Prop props[] = {
        {1, std::optional<kyt::DispFont>(big), std::optional<kyt::DispFont>(big)},
        {2, std::optional<kyt::DispFont>(big), std::optional<kyt::DispFont>(big)},
        // No font object: the property's default.
        {3, std::optional<kyt::DispFont>(), std::optional<kyt::DispFont>(defaultNumero)},
        {4, std::optional<kyt::DispFont>(big), std::optional<kyt::DispFont>(big)},
        {5, std::int16_t{1}, std::int16_t{1}},
        // Elemento reads the cell under the pointer (hydrogen before any movement), not what was set.
        {6, std::int16_t{50}, std::int16_t{1}},
        {7, names, names},
    };
    for (const Prop& p : props) {
        EXPECT_EQ(control->PutProperty(p.id, p.put), kyt::S_OK) << p.id;
        kyt::DispValue got;
        EXPECT_EQ(control->GetProperty(p.id, got), kyt::S_OK) << p.id;
        EXPECT_EQ(got, p.got) << p.id;
    }
    EXPECT_EQ(control->PutProperty(5, std::string("1")), kyt::DISP_E_TYPEMISMATCH);
    kyt::DispValue none;
    EXPECT_EQ(control->GetProperty(8, none), kyt::DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(control->Invoke(5), kyt::DISP_E_MEMBERNOTFOUND);

    // The first paint writes the English names file and says so through our service.
    (void)control->Window()->grab();
    QCoreApplication::processEvents();
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_NE(ui.Messages()[0].text.find(names + "Elementos_Ingles.txt"), std::string::npos);
    EXPECT_TRUE(fs::exists(names + "Elementos_Ingles.txt"));

    // The About box, answered by a user who reads it and presses "Aceptar".
    std::vector<std::string> seen;
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        seen.push_back(box->windowTitle().toStdString());
        Screenshot(*box, "quelmar_about_box.png");
        for (QLabel* label : box->findChildren<QLabel*>())
            if (!label->text().isEmpty()) seen.push_back(label->text().toStdString());
        for (QPushButton* button : box->findChildren<QPushButton*>()) {
            seen.push_back(button->text().toStdString());
            button->click();
        }
    });
    EXPECT_EQ(control->Invoke(kyt::DISPID_ABOUTBOX), kyt::S_OK);
    const std::vector<std::string> about = {"Acerca de Quelmar Control", "Quelmar Control, versión 1.0",
                                            "Tabla periódica de los elementos", "Aceptar"};
    EXPECT_EQ(seen, about);

    // The property page's class object makes the page.
    kyt::DispatchPtr page;
    ASSERT_EQ(kyt::CoCreateInstance(*store, kPage, {}, page, &error), kyt::S_OK) << error;
    ASSERT_NE(page->Window(), nullptr);
    EXPECT_EQ(page->Window()->windowTitle().toStdString(), "Página de Propiedadees de Quelmar");
    Screenshot(*page->Window(), "quelmar_property_page.png");
    auto* text = page->Window()->findChild<QLabel*>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text().toStdString(), "TODO: coloque los controles para trabajar con las propiedades de "
                                          "Quelmar Control en este cuadro de diálogo.");

    // The module stays while its objects live.
    EXPECT_EQ(kyt::CoFreeUnusedLibraries(), 1);
    page.reset();
    control.reset();
    EXPECT_EQ(kyt::CoFreeUnusedLibraries(), 0);

    ASSERT_EQ(kyt::RegisterServerModule(module, true), kyt::S_OK);
    for (const std::string& key : {kCls, kProgId, kPageKey, kLib, kDispatch, kEvents})
        EXPECT_FALSE(store->KeyExists(key)) << key;
    kyt::IClassFactory* factory = nullptr;
    EXPECT_EQ(kyt::CoGetClassObject(*store, kControl, &factory), kyt::REGDB_E_CLASSNOTREG);
    EXPECT_EQ(factory, nullptr);
}

TEST_F(QuelmarModule, LookupFailuresNameWhatIsMissing)
{
    const std::string notAModule = dir.Path() + "notamodule.so";
    std::ofstream(notAModule) << "plain text\n";
    struct Row
    {
        const char* clsid;
        std::string module; // "" leaves the class unregistered
        kyt::HRESULT code;
        std::string named;  // in the error text
    };
    const std::string gone = dir.Path() + "gone.so";
    const Row rows[] = {
        {kControl, "", kyt::REGDB_E_CLASSNOTREG, kControl},
        {kControl, gone, kyt::CO_E_DLLNOTFOUND, gone},
        {kControl, notAModule, kyt::CO_E_DLLNOTFOUND, notAModule},
        // A module that does not serve the class asked for.
        {"{00000000-0000-0000-0000-00000000ABCD}", ModulePath(), kyt::CLASS_E_CLASSNOTAVAILABLE, ModulePath()},
    };
    for (const Row& r : rows) {
        const std::string key = std::string("Software/Classes/CLSID/") + r.clsid + "/InprocServer32";
        store->DeleteKey(key);
        if (!r.module.empty()) {
            ASSERT_TRUE(store->SetString(key, "", r.module));
        }
        kyt::DispatchPtr object;
        std::string error;
        EXPECT_EQ(kyt::CoCreateInstance(*store, r.clsid, {}, object, &error), r.code) << r.module;
        EXPECT_EQ(object, nullptr);
        EXPECT_NE(error.find(r.named), std::string::npos) << error;
    }
    EXPECT_EQ(kyt::RegisterServerModule(gone), kyt::CO_E_DLLNOTFOUND);
}

} // namespace
