// CQuelmarctrl1: the element dialog's hold on the periodic-table control.
// The control is a module of its own: the wrapper creates it by class id
// through the class-object lookup (the module the user's registry store
// names for that class) and then reaches it only by DISPID. No code of the
// control is linked into the program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dispatch.h"

class QWidget;

namespace kyt {
class IUIService;
}

class CQuelmarctrl1
{
public:
    // The control's class and the DISPIDs the dialog uses.
    static constexpr std::string_view kClsid = "{BC51B56C-4DD8-4E07-8BC0-DF75029DC0ED}";
    static constexpr kyt::DISPID kIdioma = 5;
    static constexpr kyt::DISPID kElemento = 6;
    static constexpr kyt::DISPID kRuta = 7;

    // The module's file, installed beside the program.
    static constexpr std::string_view kModuleFile = "Quelmar.so";

    // Makes the user's store name the module in programFolder (ending in
    // "/"), the one built with this program: a registration naming another
    // file (another build's module, one that is gone, none) is replaced when
    // that module exists. Without a module beside the program, a usable
    // registration stays. S_OK when the store holds one now, else the
    // module's or the loader's code with *error.
    [[nodiscard]] static kyt::HRESULT RegisterBesideProgram(const std::string& programFolder, std::string* error);

    // Creates the control as a child of parent; its messages go to ui (which
    // must outlive it). S_OK, or the lookup's code with *error saying what
    // failed (the wrapper then holds no control).
    [[nodiscard]] kyt::HRESULT Create(QWidget* parent, kyt::IUIService* ui, std::string* error);
    bool IsCreated() const { return m_object != nullptr; }

    // The control's window (null when there is no control).
    QWidget* Window() const;

    // Idioma: 0 Spanish, 1 English. Elemento: the element under the pointer,
    // -1 for none (also without a control). Ruta: the folder of the
    // element-names files, ending in "/".
    std::int16_t GetIdioma() const;
    void SetIdioma(std::int16_t idioma);
    std::int16_t GetElemento();
    std::string GetRuta() const;
    void SetRuta(const std::string& folder);

private:
    std::int16_t GetShort(kyt::DISPID id, std::int16_t fallback) const;

    kyt::DispatchPtr m_object;
};
