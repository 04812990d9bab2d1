// The crystal preview: a native widget with the three operations the layer
// page uses of a browser control (Navigate, Width, Height). Navigating to the
// preview page ("index.html" or "cristal.html" in the working folder's
// "data/") shows the atoms of "cristal.xyz" beside it, drawn as balls seen
// slightly from above; any other target shows nothing.
#pragma once

#include <string>
#include <vector>

#include <QWidget>

class CExplorer : public QWidget
{
public:
    struct Atom
    {
        std::string symbol;
        double x, y, z; // Å
    };

    explicit CExplorer(QWidget* parent = nullptr);

    // Loads the preview for target (a page path or a "file://" address).
    // False when there is no readable "cristal.xyz" for it; the view is then empty.
    bool Navigate(const std::string& target);

    long GetWidth() const { return width(); }
    long GetHeight() const { return height(); }
    void SetWidth(long w) { resize(static_cast<int>(w), height()); }
    void SetHeight(long h) { resize(width(), static_cast<int>(h)); }

    const std::vector<Atom>& Atoms() const { return m_atoms; }
    const std::string& LocationURL() const { return m_location; }

    // Parses XYZ text: a count line, a comment line, then "symbol x y z"
    // lines (C-locale numbers). nullopt-like false when the text is damaged;
    // a count larger than the lines present is damage, never a long loop.
    static bool ParseXyz(const std::string& text, std::vector<Atom>& atoms);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Ball
    {
        double px, py, depth, radius;
        unsigned rgb;
    };
    void Project();

    std::string m_location;
    std::vector<Atom> m_atoms;
    std::vector<Ball> m_balls; // in drawing order, farthest first
};
