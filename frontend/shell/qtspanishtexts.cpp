/*
 * Gives Spanish texts for a fixed set of Qt strings, matched exactly on context and source text.
 * For any other text the translator returns an empty string, which leaves the lookup to other
 * translators. UseQtSpanishSupplement keeps at most one instance, held in a global while it is
 * installed.
 */
#include "qtspanishtexts.h"

#include <memory>

#include <QCoreApplication>
#include <QTranslator>

namespace {

class CQtSpanishSupplement : public QTranslator
{
public:
    // No file is loaded into this translator, so it reports having content on its own.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* /*disambiguation*/,
                      int /*n*/) const override
    {
        static constexpr struct
        {
            const char* context;
            const char* source;
            const char* spanish;
        } kTexts[] = {
            {"QAbstractFileIconProvider", "Folder", "Carpeta"},
            {"QAbstractFileIconProvider", "Drive", "Unidad"},
            {"QAbstractFileIconProvider", "Unknown", "Desconocido"},
            // The print dialog's output page.
            {"QPrintSettingsOutput", "Pages", "Páginas"},
            {"QPrintSettingsOutput", "Double Sided Printing", "Impresión a doble cara"},
            {"QPrintSettingsOutput", "Off", "Desactivada"},
            {"QPrintSettingsOutput", "Long side binding", "Encuadernación por el lado largo"},
            {"QPrintSettingsOutput", "Short side binding", "Encuadernación por el lado corto"},
        };
        // A missing context or source text gets no translation.
        if (!context || !sourceText) return {};
        for (const auto& t : kTexts)
            if (qstrcmp(context, t.context) == 0 && qstrcmp(sourceText, t.source) == 0)
                return QString::fromUtf8(t.spanish);
        return {};
    }
};

std::unique_ptr<CQtSpanishSupplement> g_supplement;

} // namespace

void UseQtSpanishSupplement(bool spanish)
{
    if (g_supplement) {
        QCoreApplication::removeTranslator(g_supplement.get());
        g_supplement.reset();
    }
    // Passing false, or calling before the application exists, only removes the previous instance.
    if (!spanish || !QCoreApplication::instance()) return;
    g_supplement = std::make_unique<CQtSpanishSupplement>();
    // If installation fails the instance is dropped, so a later call never removes a translator
    // that was never installed.
    if (!QCoreApplication::installTranslator(g_supplement.get())) g_supplement.reset();
}
