#include "quelmarctrl1.h"

#include <filesystem>
#include <system_error>
#include <variant>

#include "classobject.h"
#include "folders.h"
#include "registry.h"

namespace {

// One file, however the two paths spell it.
bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code ec1, ec2;
    const auto ca = std::filesystem::weakly_canonical(a, ec1);
    const auto cb = std::filesystem::weakly_canonical(b, ec2);
    return !ec1 && !ec2 && ca == cb;
}

} // namespace

kyt::HRESULT CQuelmarctrl1::RegisterBesideProgram(const std::string& programFolder, std::string* error)
{
    // Each build registers its own module for the user who builds it; the
    // store may name another tree's module, or one built with a sanitizer
    // runtime that this program lacks. This program runs the one built with it.
    const std::string beside = programFolder + std::string(kModuleFile);
    {
        const kyt::CRegistryStore store(kyt::CRegistryStore::UserRoot());
        const auto module = kyt::RegisteredModule(store, kClsid);
        const bool usable = module && kyt::FileExists(*module);
        if (usable && SameFile(*module, beside)) return kyt::S_OK;
        if (usable && !kyt::FileExists(beside)) return kyt::S_OK;
    }
    return kyt::RegisterServerModule(beside, false, error);
}

kyt::HRESULT CQuelmarctrl1::Create(QWidget* parent, kyt::IUIService* ui, std::string* error)
{
    // The store as the environment names it now: the one the module and
    // kytgui's start-up registered into.
    const kyt::CRegistryStore store(kyt::CRegistryStore::UserRoot());
    return kyt::CoCreateInstance(store, kClsid, kyt::ObjectSite{parent, ui}, m_object, error);
}

QWidget* CQuelmarctrl1::Window() const
{
    return m_object ? m_object->Window() : nullptr;
}

std::int16_t CQuelmarctrl1::GetShort(kyt::DISPID id, std::int16_t fallback) const
{
    kyt::DispValue value;
    if (!m_object || m_object->GetProperty(id, value) != kyt::S_OK) return fallback;
    const auto* v = std::get_if<std::int16_t>(&value);
    return v ? *v : fallback;
}

std::int16_t CQuelmarctrl1::GetIdioma() const
{
    return GetShort(kIdioma, 0);
}

void CQuelmarctrl1::SetIdioma(std::int16_t idioma)
{
    if (m_object) (void)m_object->PutProperty(kIdioma, idioma);
}

std::int16_t CQuelmarctrl1::GetElemento()
{
    return GetShort(kElemento, -1);
}

std::string CQuelmarctrl1::GetRuta() const
{
    kyt::DispValue value;
    if (!m_object || m_object->GetProperty(kRuta, value) != kyt::S_OK) return {};
    const auto* v = std::get_if<std::string>(&value);
    return v ? *v : std::string();
}

void CQuelmarctrl1::SetRuta(const std::string& folder)
{
    if (m_object) (void)m_object->PutProperty(kRuta, folder);
}
