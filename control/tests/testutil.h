// Helpers shared by the control's tests: scratch folders and a painter that
// records what it is asked to draw, with fixed text metrics.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "quelmardraw.h"

namespace quelmartest {

// A fresh folder under the temporary folder, removed with the object.
class ScratchFolder
{
public:
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quelmar-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data()) ? pattern + "/" : std::string();
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    // Ends with "/".
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Every text measures 6 pixels per character across and 12 pixels high.
class RecordingPainter final : public quelmar::IQuelmarPainter
{
public:
    static constexpr int kCharWidth = 6;
    static constexpr int kLineHeight = 12;

    enum class Kind { Fill, Polygon, Line, Text };
    struct Op
    {
        Kind kind;
        std::vector<quelmar::DevicePoint> points;
        quelmar::Rgb colour{};
        QString text;
        quelmar::TextAlign align = quelmar::TextAlign::LeftTop;
        std::string face;
        bool upwards = false;
    };

    void FillRect(const quelmar::DeviceRect& r, quelmar::Rgb c) override
    {
        ops.push_back({Kind::Fill, {{r.left, r.top}, {r.right, r.bottom}}, c, {}, {}, {}, false});
    }
    void FillPolygon(std::span<const quelmar::DevicePoint> v, quelmar::Rgb c) override
    {
        ops.push_back({Kind::Polygon, {v.begin(), v.end()}, c, {}, {}, {}, false});
    }
    void Line(quelmar::DevicePoint a, quelmar::DevicePoint b, quelmar::Rgb c) override
    {
        ops.push_back({Kind::Line, {a, b}, c, {}, {}, {}, false});
    }
    void SelectFont(const quelmar::FontDesc& f, bool up) override
    {
        m_face = f.face;
        m_upwards = up;
    }
    quelmar::TextExtent Measure(const QString& t) override
    {
        return {kCharWidth * static_cast<int>(t.size()), kLineHeight};
    }
    void Text(quelmar::DevicePoint at, const QString& t, quelmar::TextAlign a) override
    {
        ops.push_back({Kind::Text, {at}, {}, t, a, m_face, m_upwards});
    }

    std::vector<Op> Of(Kind k) const
    {
        std::vector<Op> out;
        for (const Op& o : ops)
            if (o.kind == k) out.push_back(o);
        return out;
    }
    // The text op drawing exactly this text; null when there is none.
    const Op* FindText(const QString& t) const
    {
        for (const Op& o : ops)
            if (o.kind == Kind::Text && o.text == t) return &o;
        return nullptr;
    }

    std::vector<Op> ops;

private:
    std::string m_face;
    bool m_upwards = false;
};

} // namespace quelmartest
