// Registration in the registry store, the class factory and the dispatch
// interface by DISPID.
#include "quelmarserver.h"

#include <gtest/gtest.h>

#include <fstream>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "quelmarctrl.h"
#include "registry.h"
#include "testutil.h"

using namespace quelmar;

namespace {

// Key paths and values as containers and the system look for them, written
// out here rather than taken from the code.
const std::string kCls = "Software/Classes/CLSID/{BC51B56C-4DD8-4E07-8BC0-DF75029DC0ED}";
const std::string kProgId = "Software/Classes/QUELMAR.QuelmarCtrl.1";
const std::string kPage = "Software/Classes/CLSID/{D891AF6C-A2D2-4AE5-88A3-A4DD94A09EE0}";
const std::string kLib = "Software/Classes/TypeLib/{27E75C69-2AE9-4225-9922-EB517BC84C31}";
const std::string kDispatch = "Software/Classes/Interface/{BCFD040D-CE91-4456-A5F4-BE8841521A7A}";
const std::string kEvents = "Software/Classes/Interface/{4E7A74E9-77AF-41E1-A511-DBDBF0A2CC4A}";
const std::string kModule = "/opt/kyt/bin/kytgui";

TEST(QuelmarServer, RegisterWritesClassProgIdPageAndTypeLibraryKeys)
{
    quelmartest::ScratchFolder dir;
    kyt::CRegistryStore store(dir.Path() + "reg");
    ASSERT_EQ(RegisterServer(store, kModule), S_OK);

    struct Row
    {
        std::string key, name, value;
    };
    const Row rows[] = {
        {kCls, "", "Quelmar Control"},
        {kCls + "/InprocServer32", "", kModule},
        {kCls + "/InprocServer32", "ThreadingModel", "Apartment"},
        {kCls + "/ProgID", "", "QUELMAR.QuelmarCtrl.1"},
        {kCls + "/MiscStatus/1", "", "131473"}, // 0x20191
        {kCls + "/TypeLib", "", "{27E75C69-2AE9-4225-9922-EB517BC84C31}"},
        {kCls + "/Version", "", "1.0"},
        {kProgId, "", "Quelmar Control"},
        {kProgId + "/CLSID", "", "{BC51B56C-4DD8-4E07-8BC0-DF75029DC0ED}"},
        {kPage, "", "Página de Propiedadees de Quelmar"},
        {kPage + "/InprocServer32", "", kModule},
        {kLib + "/1.0", "", "Módulo de control ActiveX de Quelmar"},
        {kLib + "/1.0/0/win32", "", kModule},
        {kLib + "/1.0/FLAGS", "", "2"},
        {kDispatch, "", "_DQuelmar"},
        {kDispatch + "/TypeLib", "", "{27E75C69-2AE9-4225-9922-EB517BC84C31}"},
        {kEvents, "", "_DQuelmarEvents"},
    };
    for (const Row& r : rows) EXPECT_EQ(store.GetString(r.key, r.name), r.value) << r.key << " " << r.name;
    EXPECT_TRUE(store.KeyExists(kCls + "/Control"));
    // The page is registered by class id only.
    EXPECT_FALSE(store.KeyExists("Software/Classes/QUELMAR.QuelmarPropPage.1"));
    EXPECT_FALSE(store.KeyExists(kPage + "/ProgID"));
    // Registering again changes nothing.
    EXPECT_EQ(RegisterServer(store, kModule), S_OK);
}

TEST(QuelmarServer, UnregisterRemovesOnlyItsOwnKeys)
{
    quelmartest::ScratchFolder dir;
    kyt::CRegistryStore store(dir.Path() + "reg");
    ASSERT_TRUE(store.SetString("Software/Classes/CLSID/{00000000-0000-0000-0000-000000000001}", "", "other"));
    ASSERT_EQ(RegisterServer(store, kModule), S_OK);
    EXPECT_EQ(UnregisterServer(store), S_OK);
    for (const std::string& key : {kCls, kProgId, kPage, kLib, kDispatch, kEvents})
        EXPECT_FALSE(store.KeyExists(key)) << key;
    EXPECT_EQ(store.GetString("Software/Classes/CLSID/{00000000-0000-0000-0000-000000000001}", ""), "other");
    // Nothing left to remove is no failure.
    EXPECT_EQ(UnregisterServer(store), S_OK);
}

TEST(QuelmarServer, AStoreThatFailsGivesTheRegistrationCodes)
{
    // A plain file where a key folder must go makes every write below it fail.
    struct Row
    {
        const char* blocked;  // key path made unwritable
        HRESULT code;
        bool typeLibWritten;
    };
    const Row rows[] = {
        {"Software/Classes/TypeLib", SELFREG_E_TYPELIB, false},
        {"Software/Classes/Interface", SELFREG_E_TYPELIB, false},
        {"Software/Classes/CLSID", SELFREG_E_CLASS, true},
    };
    for (const Row& r : rows) {
        quelmartest::ScratchFolder dir;
        kyt::CRegistryStore store(dir.Path() + "reg");
        const std::string blocked = store.Root() + r.blocked;
        std::filesystem::create_directories(std::filesystem::path(blocked).parent_path());
        std::ofstream(blocked) << "in the way";
        EXPECT_EQ(RegisterServer(store, kModule), r.code) << r.blocked;
        // A failed type library stops before any class is registered.
        EXPECT_FALSE(store.KeyExists(kCls)) << r.blocked;
        EXPECT_FALSE(store.KeyExists(kProgId)) << r.blocked;
        EXPECT_EQ(store.KeyExists(kLib + "/1.0"), r.typeLibWritten) << r.blocked;
    }
}

TEST(QuelmarServer, ClassObjectsMakeTheControlAndThePage)
{
    EXPECT_EQ(ClassObject("{00000000-0000-0000-0000-000000000000}"), nullptr);
    // Class ids compare without regard to case.
    kyt::IClassFactory* control = ClassObject("{bc51b56c-4dd8-4e07-8bc0-df75029dc0ed}");
    kyt::IClassFactory* page = ClassObject("{D891AF6C-A2D2-4AE5-88A3-A4DD94A09EE0}");
    ASSERT_NE(control, nullptr);
    ASSERT_NE(page, nullptr);
    EXPECT_NE(control, page);

    EXPECT_EQ(LiveObjects(), 0);
    QWidget parent;
    kyt::IDispatchObject* object = nullptr;
    ASSERT_EQ(control->CreateInstance({&parent, nullptr}, &object), S_OK);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(LiveObjects(), 1);
    EXPECT_EQ(object->Window()->parentWidget(), &parent);
    kyt::IDispatchObject* pageObject = nullptr;
    ASSERT_EQ(page->CreateInstance({}, &pageObject), S_OK);
    EXPECT_EQ(LiveObjects(), 2);
    // The page has a window and no members.
    ASSERT_NE(pageObject->Window(), nullptr);
    DispValue value;
    EXPECT_EQ(pageObject->GetProperty(DISPID_IDIOMA, value), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(pageObject->Invoke(DISPID_ABOUTBOX), DISP_E_MEMBERNOTFOUND);
    pageObject->Release();

    // A container that deletes the control's window with its own leaves an
    // object that reports failure instead of touching freed memory.
    delete object->Window();
    EXPECT_EQ(object->Window(), nullptr);
    EXPECT_EQ(object->GetProperty(DISPID_IDIOMA, value), kyt::E_FAIL);
    EXPECT_EQ(object->PutProperty(DISPID_IDIOMA, std::int16_t{1}), kyt::E_FAIL);
    object->Release();
    EXPECT_EQ(LiveObjects(), 0);

    ASSERT_EQ(PropertyPages().size(), 1u);
    EXPECT_EQ(PropertyPages()[0], "{0BE35200-8F91-11CE-9DE3-00AA004BB851}");
}

TEST(QuelmarServer, DispatchMembersByIdAndName)
{
    struct Row
    {
        DISPID id;
        const char* name;
        const char* help;
    };
    const Row rows[] = {
        {1, "FuenteElemento", "property FuenteElemento"}, {2, "FuenteNotas", "property FuenteNotas"},
        {3, "FuenteNumero", "property FuenteNumero"},     {4, "FuenteNombre", "property FuenteNombre"},
        {5, "Idioma", "property Idioma"},                 {6, "Elemento", "property Elemento"},
        {7, "Ruta", "property Ruta"},                     {-552, "AboutBox", ""},
    };
    const auto members = DispatchMembers();
    ASSERT_EQ(members.size(), std::size(rows));
    for (size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(members[i].id, rows[i].id);
        EXPECT_EQ(members[i].name, rows[i].name);
        EXPECT_EQ(members[i].helpString, rows[i].help);
        DISPID id = 0;
        EXPECT_EQ(GetIDOfName(QString::fromUtf8(rows[i].name).toUpper().toStdString(), id), S_OK);
        EXPECT_EQ(id, rows[i].id);
    }
    DISPID id = 0;
    EXPECT_EQ(GetIDOfName("Color", id), DISP_E_UNKNOWNNAME);
}

TEST(QuelmarServer, DispatchGetPutTable)
{
    CQuelmarCtrl ctrl;
    FontDesc big;
    big.face = "Verdana";
    big.size = 140000;
    big.weight = 700;

    struct Row
    {
        DISPID id;
        DispValue put;
        HRESULT putResult;
        DispValue got; // read back after the put
        bool modified;
    };
    const Row rows[] = {
        {DISPID_IDIOMA, std::int16_t{1}, S_OK, std::int16_t{1}, true},
        {DISPID_IDIOMA, std::string("1"), DISP_E_TYPEMISMATCH, std::int16_t{0}, false},
        // The stored value is replaced by the hit test of the hover point (hydrogen).
        {DISPID_ELEMENTO, std::int16_t{50}, S_OK, std::int16_t{1}, true},
        {DISPID_RUTA, std::string("datos/"), S_OK, std::string("datos/"), true},
        {DISPID_RUTA, std::int16_t{3}, DISP_E_TYPEMISMATCH, std::string(), false},
        {DISPID_FUENTENOTAS, FontValue(big), S_OK, FontValue(big), true},
        // A null font is the default description.
        {DISPID_FUENTENUMERO, FontValue(), S_OK, FontValue(DefaultFont(FontRole::Numero)), true},
        {DISPID_FUENTENOMBRE, std::int16_t{7}, DISP_E_TYPEMISMATCH, FontValue(DefaultFont(FontRole::Nombre)), false},
        {DISPID_ABOUTBOX, std::int16_t{0}, DISP_E_MEMBERNOTFOUND, std::monostate{}, false},
        {8, std::int16_t{0}, DISP_E_MEMBERNOTFOUND, std::monostate{}, false},
    };
    for (const Row& r : rows) {
        CQuelmarCtrl c;
        EXPECT_FALSE(c.IsModified());
        EXPECT_EQ(PutProperty(c, r.id, r.put), r.putResult) << r.id;
        EXPECT_EQ(c.IsModified(), r.modified) << r.id;
        DispValue got;
        const HRESULT expectGet = std::holds_alternative<std::monostate>(r.got) ? DISP_E_MEMBERNOTFOUND : S_OK;
        EXPECT_EQ(GetProperty(c, r.id, got), expectGet) << r.id;
        EXPECT_EQ(got, r.got) << r.id;
    }

    // A text set from a temporary buffer is the control's own copy.
    {
        auto temporary = std::make_unique<std::string>("tmp/folder/");
        ASSERT_EQ(PutProperty(ctrl, DISPID_RUTA, *temporary), S_OK);
        temporary.reset();
        DispValue got;
        ASSERT_EQ(GetProperty(ctrl, DISPID_RUTA, got), S_OK);
        EXPECT_EQ(std::get<std::string>(got), "tmp/folder/");
    }

    // The About box is the only method; it is a modal dialog, answered here
    // by a user who checks it and presses its button.
    EXPECT_EQ(InvokeMethod(ctrl, DISPID_IDIOMA), DISP_E_MEMBERNOTFOUND);
    std::vector<std::string> seen;
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        seen.push_back(box->windowTitle().toStdString());
        for (const char* name : {"line1", "line2", "ok"}) {
            auto* label = box->findChild<QLabel*>(name);
            auto* button = box->findChild<QPushButton*>(name);
            seen.push_back(label ? label->text().toStdString() : button ? button->text().toStdString() : "");
        }
        auto* icon = box->findChild<QLabel*>("icon");
        seen.push_back(icon && !icon->pixmap().isNull() ? "icon" : "no icon");
        box->findChild<QPushButton*>("ok")->click();
    });
    EXPECT_EQ(InvokeMethod(ctrl, DISPID_ABOUTBOX), S_OK);
    const std::vector<std::string> expected = {"Acerca de Quelmar Control", "Quelmar Control, versión 1.0",
                                               "Tabla periódica de los elementos", "Aceptar", "icon"};
    EXPECT_EQ(seen, expected);
}

} // namespace
