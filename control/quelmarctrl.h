// CQuelmarCtrl: the periodic-table control. It draws the table of the
// elements, follows the pointer with a red outline around the cell under it,
// and reports that cell's element through its Elemento property. Containers
// set Idioma (0 Spanish, 1 English) and Ruta (the folder of the element-names
// files, ending in "/") before it is first shown, and read Elemento when the
// user right-clicks. The control never calls its container.
//
// A full redraw lays the table out for the current size and fonts and draws
// everything into a cached image; moving the pointer repaints only the grid
// and the outline over that image. Names-file creation and its messages run
// outside painting, through the UI service.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QImage>
#include <QWidget>

namespace kyt {
class IUIService;
}

#include "quelmardraw.h"
#include "quelmarfont.h"
#include "quelmarnames.h"
#include "quelmartable.h"

// What a container saves with the control: the state's version and the four
// fonts under their saved names. Idioma, Elemento and Ruta are not kept.
struct CQuelmarState
{
    static constexpr std::uint32_t kVersion = 0x00010000; // 1.0
    std::uint32_t version = kVersion;
    std::vector<std::pair<std::string, quelmar::FontDesc>> fonts;
};

class CQuelmarCtrl : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kInitialWidth = 380;
    static constexpr int kInitialHeight = 240;

    explicit CQuelmarCtrl(QWidget* parent = nullptr);
    ~CQuelmarCtrl() override;

    // Font properties (FuenteElemento, FuenteNotas, FuenteNumero,
    // FuenteNombre). Setting one (null: the role's default) repaints the
    // whole control and marks it modified.
    quelmar::FontDesc GetFont(quelmar::FontRole role) const;
    void SetFont(quelmar::FontRole role, const quelmar::FontDesc* font);

    // Idioma: 1 English, anything else Spanish. Setting it marks the control
    // modified and does not repaint: the texts and the names file change at
    // the next full redraw.
    std::int16_t GetIdioma() const { return m_nIdioma; }
    void SetIdioma(std::int16_t idioma);

    // Elemento: the element of the cell under the last pointer position
    // inside the grid (hydrogen before any movement), -1 where the grid has
    // no cell, and -1 after a right click outside the grid until the pointer
    // is back in it. A value set is kept only until the next read recomputes it.
    std::int16_t GetElemento();
    void SetElemento(std::int16_t element);

    // Ruta: the folder put in front of the names file's name, unchanged.
    // Setting it marks the control modified and does not repaint.
    std::string GetRuta() const { return m_strRuta; }
    void SetRuta(std::string_view folder);

    // Runs the About box modally over the control.
    void AboutBox();

    // The container's UI service, which shows the control's messages (null:
    // the process's current one). It must outlive the control.
    void SetSite(kyt::IUIService* ui) { m_site = ui; }

    // The saved state: fonts in the order "Letra Ejes", "Letra Elemento",
    // "Letra Numeros", "Letra Nombre y Masa".
    CQuelmarState SaveState() const;
    // Takes the fonts of a saved state (a font it lacks: the default). Until
    // the first full redraw, which puts the defaults back.
    void LoadState(const CQuelmarState& state);
    // Every font back to its default.
    void ResetState();

    bool IsModified() const { return m_modified; }
    void SetModifiedFlag(bool modified = true) { m_modified = modified; }

    // Repaints the whole control (the names file is read again).
    void Refresh();

    // The element of the cell under a device point of the grid; -1 outside
    // the grid or where it has no cell.
    int ElementAt(QPoint point) const;
    // What a right click at the point picks: ElementAt, except that cells
    // shown without an element (113, 115, 117) pick nothing (-1).
    int PickAt(QPoint point) const;

    // The layout of the last full redraw.
    const quelmar::Layout& CurrentLayout() const { return m_layout; }
    double HoverX() const { return m_dHoverX; }
    double HoverY() const { return m_dHoverY; }
    // How many full redraws have run (the hover path does not count).
    int FullRedrawCount() const { return m_fullRedraws; }

    // Controls alive in this process.
    static int LiveControls();

    QSize sizeHint() const override { return {kInitialWidth, kInitialHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void OnFontChanged();
    void DrawFull();
    // Moves the hover point to a device point of the grid; false outside it.
    bool TrackPointer(QPoint point);
    // The names for a full redraw, or null when the file cannot be read now
    // (creating it, or reporting it, then follows outside painting).
    const quelmar::CellNames* NamesForRedraw();
    void ProvideNamesFile();
    kyt::IUIService& Ui() const;

    quelmar::Layout m_layout;            // layout of the last full redraw
    bool m_bFontsReset = false;          // the first full redraw reset the fonts
    bool m_bHoverOnly = false;           // the next paint takes the hover path
    bool m_bClickOffGrid = false;        // the last right click was outside the grid
    double m_dHoverX = 1.0;              // last pointer position in the grid, table units
    double m_dHoverY = 93.0;             // (0 at the grid bottom, growing upwards)
    quelmar::Fonts m_fonts;              // by FontRole
    std::int16_t m_nIdioma = 0;
    std::int16_t m_nElemento = quelmar::kNoElement; // last Elemento result
    std::string m_strRuta;
    bool m_modified = false;

    QImage m_cache;                      // picture of the last full redraw, with hover outlines
    quelmar::CellNames m_names;          // names of the last successful read
    std::string m_namesFailedPath;       // names file already reported as unusable
    bool m_namesPending = false;         // a names-file request is queued
    int m_fullRedraws = 0;
    kyt::IUIService* m_site = nullptr;
};
