#include "quelmarserver.h"

#include <atomic>
#include <vector>

#include <QPointer>

#include "encoding.h"
#include "folders.h"
#include "quelmarctrl.h"
#include "quelmardialogs.h"
#include "registry.h"

namespace quelmar {
namespace {

constexpr std::string_view kTypeLibHelp = "Módulo de control ActiveX de Quelmar";
constexpr std::string_view kTypeLibVersion = "1.0";
// Library flag "control".
constexpr std::string_view kTypeLibFlags = "2";
// The system's proxy for dispatch interfaces.
constexpr std::string_view kDispatchProxy = "{00020420-0000-0000-C000-000000000046}";
constexpr std::string_view kApartment = "Apartment";

struct RegValue
{
    std::string key;   // below kClassesRoot; "" value name is the key's default value
    std::string name;
    std::string value;
};

std::string Key(std::initializer_list<std::string_view> parts)
{
    std::string key(kClassesRoot);
    for (std::string_view p : parts) {
        key += '/';
        key += p;
    }
    return key;
}

std::string TypeLibKey()
{
    return Key({"TypeLib", kTypeLibId});
}
std::string TypeLibVersionKey()
{
    return Key({"TypeLib", kTypeLibId, kTypeLibVersion});
}
std::string ClassKey(std::string_view clsid)
{
    return Key({"CLSID", clsid});
}
std::string InterfaceKey(std::string_view iid)
{
    return Key({"Interface", iid});
}

struct InterfaceEntry
{
    std::string_view iid;
    std::string_view name;
};
constexpr InterfaceEntry kInterfaces[] = {{kDispatchIid, "_DQuelmar"}, {kEventsIid, "_DQuelmarEvents"}};

std::vector<RegValue> TypeLibValues(std::string_view modulePath)
{
    const std::string version = TypeLibVersionKey();
    const std::string folder = kyt::FolderOf(modulePath);
    std::vector<RegValue> v = {
        {version, "", std::string(kTypeLibHelp)},
        {version + "/0/win32", "", std::string(modulePath)},
        {version + "/FLAGS", "", std::string(kTypeLibFlags)},
        {version + "/HELPDIR", "", folder},
    };
    for (const InterfaceEntry& i : kInterfaces) {
        const std::string key = InterfaceKey(i.iid);
        v.push_back({key, "", std::string(i.name)});
        v.push_back({key + "/ProxyStubClsid", "", std::string(kDispatchProxy)});
        v.push_back({key + "/ProxyStubClsid32", "", std::string(kDispatchProxy)});
        v.push_back({key + "/TypeLib", "", std::string(kTypeLibId)});
        v.push_back({key + "/TypeLib", "Version", std::string(kTypeLibVersion)});
    }
    return v;
}

std::vector<RegValue> ControlValues(std::string_view modulePath)
{
    const std::string cls = ClassKey(kControlClsid);
    const std::string progId = Key({kControlProgId});
    return {
        {cls, "", std::string(kControlName)},
        {cls + "/InprocServer32", "", std::string(modulePath)},
        {cls + "/InprocServer32", "ThreadingModel", std::string(kApartment)},
        {cls + "/ProgID", "", std::string(kControlProgId)},
        {cls + "/ToolboxBitmap32", "", std::string(modulePath) + ", 1"},
        {cls + "/MiscStatus", "", "0"},
        {cls + "/MiscStatus/1", "", std::to_string(kMiscStatus)},
        {cls + "/TypeLib", "", std::string(kTypeLibId)},
        {cls + "/Version", "", std::string(kTypeLibVersion)},
        {progId, "", std::string(kControlName)},
        {progId + "/CLSID", "", std::string(kControlClsid)},
    };
}

std::vector<RegValue> PageValues(std::string_view modulePath)
{
    const std::string cls = ClassKey(kPageClsid);
    return {
        {cls, "", std::string(kPageName)},
        {cls + "/InprocServer32", "", std::string(modulePath)},
        {cls + "/InprocServer32", "ThreadingModel", std::string(kApartment)},
    };
}

bool WriteAll(kyt::CRegistryStore& store, const std::vector<RegValue>& values)
{
    for (const RegValue& v : values)
        if (!store.SetString(v.key, v.name, v.value)) return false;
    return true;
}

// Deletes keys; true when none of them is left.
bool DeleteAll(kyt::CRegistryStore& store, std::initializer_list<std::string> keys)
{
    bool gone = true;
    for (const std::string& k : keys) {
        store.DeleteKey(k);
        gone = gone && !store.KeyExists(k);
    }
    return gone;
}

constexpr DispatchMember kMembers[] = {
    {DISPID_FUENTEELEMENTO, "FuenteElemento", MemberKind::FontProperty, "property FuenteElemento"},
    {DISPID_FUENTENOTAS, "FuenteNotas", MemberKind::FontProperty, "property FuenteNotas"},
    {DISPID_FUENTENUMERO, "FuenteNumero", MemberKind::FontProperty, "property FuenteNumero"},
    {DISPID_FUENTENOMBRE, "FuenteNombre", MemberKind::FontProperty, "property FuenteNombre"},
    {DISPID_IDIOMA, "Idioma", MemberKind::ShortProperty, "property Idioma"},
    {DISPID_ELEMENTO, "Elemento", MemberKind::ShortProperty, "property Elemento"},
    {DISPID_RUTA, "Ruta", MemberKind::TextProperty, "property Ruta"},
    {DISPID_ABOUTBOX, "AboutBox", MemberKind::Method, ""},
};

const DispatchMember* FindMember(DISPID id)
{
    for (const DispatchMember& m : kMembers)
        if (m.id == id) return &m;
    return nullptr;
}

FontRole RoleOf(DISPID id)
{
    switch (id) {
    case DISPID_FUENTEELEMENTO: return FontRole::Elemento;
    case DISPID_FUENTENOTAS: return FontRole::Notas;
    case DISPID_FUENTENUMERO: return FontRole::Numero;
    default: return FontRole::Nombre;
    }
}

constexpr std::string_view kPropertyPages[] = {kStockFontPageClsid};

std::atomic<int> g_liveObjects{0};

// The control as its container sees it: the dispatch interface over a
// control that the container's window may have destroyed already.
class CQuelmarObject final : public kyt::IDispatchObject
{
public:
    explicit CQuelmarObject(CQuelmarCtrl* ctrl) : m_ctrl(ctrl), m_window(ctrl) { ++g_liveObjects; }
    ~CQuelmarObject() { --g_liveObjects; }
    HRESULT GetProperty(DISPID id, DispValue& value) override
    {
        return Live() ? quelmar::GetProperty(*m_ctrl, id, value) : kyt::E_FAIL;
    }
    HRESULT PutProperty(DISPID id, const DispValue& value) override
    {
        return Live() ? quelmar::PutProperty(*m_ctrl, id, value) : kyt::E_FAIL;
    }
    HRESULT Invoke(DISPID id) override { return Live() ? InvokeMethod(*m_ctrl, id) : kyt::E_FAIL; }
    // As a plain window: the container may ask while the control is being
    // destroyed, when it is no longer a control.
    QWidget* Window() override { return m_window.data(); }
    void Release() override
    {
        delete m_window.data();
        delete this;
    }

private:
    bool Live() const { return !m_window.isNull(); }

    CQuelmarCtrl* m_ctrl;       // valid while m_window is set
    QPointer<QWidget> m_window; // cleared when the control is gone
};

// The property page: a window and no dispatch members of its own.
class CPageObject final : public kyt::IDispatchObject
{
public:
    explicit CPageObject(CQuelmarPropPage* page) : m_page(page) { ++g_liveObjects; }
    ~CPageObject() { --g_liveObjects; }
    HRESULT GetProperty(DISPID, DispValue&) override { return DISP_E_MEMBERNOTFOUND; }
    HRESULT PutProperty(DISPID, const DispValue&) override { return DISP_E_MEMBERNOTFOUND; }
    HRESULT Invoke(DISPID) override { return DISP_E_MEMBERNOTFOUND; }
    QWidget* Window() override { return m_page.data(); }
    void Release() override
    {
        delete m_page.data();
        delete this;
    }

private:
    QPointer<CQuelmarPropPage> m_page;
};

class CControlFactory final : public kyt::IClassFactory
{
public:
    HRESULT CreateInstance(const kyt::ObjectSite& site, kyt::IDispatchObject** object) override
    {
        if (!object) return kyt::E_POINTER;
        auto* ctrl = new CQuelmarCtrl(site.parent);
        ctrl->SetSite(site.ui);
        *object = new CQuelmarObject(ctrl);
        return S_OK;
    }
};

class CPageFactory final : public kyt::IClassFactory
{
public:
    HRESULT CreateInstance(const kyt::ObjectSite& site, kyt::IDispatchObject** object) override
    {
        if (!object) return kyt::E_POINTER;
        *object = new CPageObject(new CQuelmarPropPage(site.parent));
        return S_OK;
    }
};

CControlFactory g_controlFactory;
CPageFactory g_pageFactory;

} // namespace

HRESULT RegisterServer(kyt::CRegistryStore& store, std::string_view modulePath)
{
    // A step that fails takes back what it wrote.
    if (!WriteAll(store, TypeLibValues(modulePath))) {
        DeleteAll(store, {TypeLibVersionKey(), InterfaceKey(kDispatchIid), InterfaceKey(kEventsIid)});
        return SELFREG_E_TYPELIB;
    }
    if (!store.CreateKey(ClassKey(kControlClsid) + "/Control") || !WriteAll(store, ControlValues(modulePath)) ||
        !WriteAll(store, PageValues(modulePath))) {
        DeleteAll(store, {ClassKey(kControlClsid), Key({kControlProgId}), ClassKey(kPageClsid)});
        return SELFREG_E_CLASS;
    }
    return S_OK;
}

HRESULT UnregisterServer(kyt::CRegistryStore& store)
{
    bool typeLibGone = DeleteAll(store, {TypeLibVersionKey(), InterfaceKey(kDispatchIid), InterfaceKey(kEventsIid)});
    // The library's key goes with its last version.
    if (typeLibGone && store.SubKeys(TypeLibKey()).empty()) typeLibGone = DeleteAll(store, {TypeLibKey()});
    if (!typeLibGone) return SELFREG_E_TYPELIB;
    // The page has no ProgID key of its own.
    if (!DeleteAll(store, {ClassKey(kControlClsid), Key({kControlProgId}), ClassKey(kPageClsid)}))
        return SELFREG_E_CLASS;
    return S_OK;
}

kyt::IClassFactory* ClassObject(std::string_view clsid)
{
    if (kyt::EqualsNoCase(clsid, kControlClsid)) return &g_controlFactory;
    if (kyt::EqualsNoCase(clsid, kPageClsid)) return &g_pageFactory;
    return nullptr;
}

int LiveObjects()
{
    return g_liveObjects.load();
}

std::span<const std::string_view> PropertyPages()
{
    return kPropertyPages;
}

std::span<const DispatchMember> DispatchMembers()
{
    return kMembers;
}

HRESULT GetIDOfName(std::string_view name, DISPID& id)
{
    for (const DispatchMember& m : kMembers)
        if (kyt::EqualsNoCase(m.name, name)) {
            id = m.id;
            return S_OK;
        }
    return DISP_E_UNKNOWNNAME;
}

HRESULT GetProperty(CQuelmarCtrl& ctrl, DISPID id, DispValue& value)
{
    const DispatchMember* m = FindMember(id);
    if (!m || m->kind == MemberKind::Method) return DISP_E_MEMBERNOTFOUND;
    switch (id) {
    case DISPID_IDIOMA: value = ctrl.GetIdioma(); break;
    case DISPID_ELEMENTO: value = ctrl.GetElemento(); break;
    case DISPID_RUTA: value = ctrl.GetRuta(); break;
    default: value = FontValue(ctrl.GetFont(RoleOf(id))); break;
    }
    return S_OK;
}

HRESULT PutProperty(CQuelmarCtrl& ctrl, DISPID id, const DispValue& value)
{
    const DispatchMember* m = FindMember(id);
    if (!m || m->kind == MemberKind::Method) return DISP_E_MEMBERNOTFOUND;
    switch (m->kind) {
    case MemberKind::ShortProperty: {
        const auto* v = std::get_if<std::int16_t>(&value);
        if (!v) return DISP_E_TYPEMISMATCH;
        if (id == DISPID_IDIOMA)
            ctrl.SetIdioma(*v);
        else
            ctrl.SetElemento(*v);
        return S_OK;
    }
    case MemberKind::TextProperty: {
        const auto* v = std::get_if<std::string>(&value);
        if (!v) return DISP_E_TYPEMISMATCH;
        ctrl.SetRuta(*v);
        return S_OK;
    }
    case MemberKind::FontProperty: {
        const auto* v = std::get_if<FontValue>(&value);
        if (!v) return DISP_E_TYPEMISMATCH;
        ctrl.SetFont(RoleOf(id), *v ? &**v : nullptr);
        return S_OK;
    }
    case MemberKind::Method: break;
    }
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT InvokeMethod(CQuelmarCtrl& ctrl, DISPID id)
{
    if (id != DISPID_ABOUTBOX) return DISP_E_MEMBERNOTFOUND;
    ctrl.AboutBox();
    return S_OK;
}

} // namespace quelmar
