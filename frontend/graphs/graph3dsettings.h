// What shapes a 3-D graph besides its data: the cut plane and layer,
// accumulation, view angles, drawing style, title, legends, colours, value
// range and scale, axis types and number formats. One record per graph, kept
// in "<simulation folder>/<graph name>.txt" as lines of key " = " value in a
// fixed order.
//
// The file is positional: the reader takes the lines in the writer's order
// and never compares keys, so a line the writer leaves out would shift every
// later value. The writer therefore always writes every line (a cut plane
// outside 0..2 is written "XY").
//
// The program keeps two records for all 3-D views: SavedGraph3DSettings, which
// a view loads from its graph's file, draws with and writes back, and
// WorkingGraph3DSettings, the copy the settings dialog edits (it becomes the
// saved record on OK and is thrown away on Cancel).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct Graph3DSettings
{
    // Longest texts the dialog lets a user type (the record keeps longer
    // texts read from a file whole).
    static constexpr int kMaxTitle = 49;
    static constexpr int kMaxLegend = 29;
    static constexpr int kMaxFormat = 15; // the longest template format has 11 characters
    static constexpr int kLayerCount = 50;

    std::string DIRECCION;       // data file of the graph, for information (the series names the file read)
    std::int32_t NUMCAPA = 0;    // layer shown, 0..49
    std::int32_t ACUMULACION = 0; // nonzero: the sum of all layers instead of one
    std::int32_t ANGULOX = 30;   // elevation, degrees
    std::int32_t ANGULOY = -45;  // azimuth, degrees
    std::int32_t PLANO = 0;      // 0 XY, 1 XZ ("ZX" in the file), 2 YZ
    std::int32_t ESTILO = 3;     // 0 lines, 1 points, 2 combined, 3 surface
    std::string TITULO = "Visualización 3D";
    std::string EJEX = "x", EJEY = "y", EJEZ = "z";
    std::int32_t COLORFONDO = 0xFFFFFF; // colours: red in the low byte, then green, then blue
    double MINIMO = 0.0;
    double MAXIMO = 1e30;
    std::int32_t YLOGARITMICO = 0; // 1: logarithmic value axis
    std::int32_t AUTORANGO = 1;    // nonzero: the value range comes from the data
    std::int32_t COLORLINEA = 0x0000FF;
    std::int32_t ANCHURA = 2;
    std::int32_t COLORPUNTO = 0x00FF00;
    std::int32_t TAMANO = 1;
    std::int32_t COLORSUPERFICIE = 0xFFFFFF;
    std::int32_t TIPOX = 0, TIPOY = 0, TIPOZ = 1; // 0 number, 1 exponential, 2 symbolic, 3 date, 4 time
    std::string FORMATOX = "%g", FORMATOY = "%g", FORMATOZ = "%.1e";

    bool operator==(const Graph3DSettings&) const = default;

    // Back to the defaults above.
    void SetDefaults() { *this = Graph3DSettings{}; }

    // The file's text (LF line ends, numbers in the C locale, minimum and
    // maximum with 17 significant digits so that they read back exactly).
    std::string ToText() const;
    // Reads a settings text over this record, positionally: fields whose
    // lines are missing or unreadable keep their values.
    void FromText(std::string_view text);

    // Writes the record to path (atomically). On failure shows "No se ha
    // podido guardar la configuración" (unless report is false) and returns
    // false; the old file stays.
    bool Write(const std::string& path, bool report = true) const;
    // Reads path into this record. A file that cannot be read is created
    // with the defaults: the record takes the defaults (never the previous
    // graph's values) and is written there; when that fails too, "No se ha
    // podido cargar la configuración" is shown (unless report is false).
    // False when the file could not be read.
    bool Read(const std::string& path, bool report = true);
};

// The settings of the 3-D view that last loaded or changed its settings, and
// the copy the settings dialog edits.
extern Graph3DSettings SavedGraph3DSettings;
extern Graph3DSettings WorkingGraph3DSettings;

namespace graph3d {

// Colour from red, green and blue (0..255).
constexpr std::int32_t Colour(int r, int g, int b)
{
    return static_cast<std::int32_t>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

} // namespace graph3d
